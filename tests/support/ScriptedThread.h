// A worker thread whose steps are given by the test: each ProcessTask runs the next step; once they are
// used up the thread halts (state 23). Its log lines are kept instead of written.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/_VuqBaseThread.h"

struct LogLine {
    std::string text;
    int level;
    bool operator==(const LogLine&) const = default;
};
std::ostream& operator<<(std::ostream& os, const LogLine& line);

class ScriptedThread : public ZVuqBaseThread {
public:
    using Step = std::function<void(ScriptedThread&)>;
    static constexpr int kInitRaises = -1;
    // DoneThread raises "done broke" after it ran.
    bool doneRaises = false;

    ScriptedThread(const std::string& name, std::vector<Step> steps, int initResult = 1);
    ~ScriptedThread() override;

    std::vector<LogLine> Lines();
    void ClearLines();
    int StepsRun() const { return stepsRun_; }
    bool DoneThreadRan() const { return doneThreadRan_; }
    // The base's step, which must be overridden.
    void BaseProcessTask() { ZVuqBaseThread::ProcessTask(); }
    using ZVuqBaseThread::SetWaitSpin;

    void Log(const std::string& Text, int Level) override;

protected:
    std::int32_t InitThread() override;
    void ProcessTask() override;
    void DoneThread() override;

private:
    std::vector<Step> steps_;
    int initResult_;
    std::atomic<int> stepsRun_{0};
    std::atomic<bool> doneThreadRan_{false};
    std::mutex lock_;
    std::vector<LogLine> lines_;
};
