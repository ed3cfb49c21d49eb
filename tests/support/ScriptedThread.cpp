#include "ScriptedThread.h"

#include "core/Errors.h"

std::ostream& operator<<(std::ostream& os, const LogLine& line)
{
    return os << line.level << " \"" << line.text << "\"";
}

ScriptedThread::ScriptedThread(const std::string& name, std::vector<Step> steps, int initResult)
    : ZVuqBaseThread(name), steps_(std::move(steps)), initResult_(initResult)
{
}

ScriptedThread::~ScriptedThread()
{
    if (Started() && !Ended()) Terminate();
    WaitFor();
}

std::vector<LogLine> ScriptedThread::Lines()
{
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

void ScriptedThread::ClearLines()
{
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
}

void ScriptedThread::Log(const std::string& Text, int Level)
{
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(LogLine{Text, Level});
}

std::int32_t ScriptedThread::InitThread()
{
    std::int32_t result = ZVuqBaseThread::InitThread();
    if (initResult_ == kInitRaises) throw EVuqError("init broke");
    return initResult_ == 1 ? result : initResult_;
}

void ScriptedThread::ProcessTask()
{
    int step = stepsRun_++;
    if (step < static_cast<int>(steps_.size())) {
        steps_[static_cast<std::size_t>(step)](*this);
    } else {
        SetState(XThreadState::Halted);
    }
}

void ScriptedThread::DoneThread()
{
    doneThreadRan_ = true;
    ZVuqBaseThread::DoneThread();
    if (doneRaises) throw EVuqError("done broke");
}
