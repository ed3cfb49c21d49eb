// The worker-thread base of the restarter, a console program: the service's worker-thread base
// (core/_VuqBaseThread.h) with the same start-up protocol, state loop, events, waits and message
// dispatching, and these differences:
//  - Log takes no level: every line of the thread and of the base is written at level 0;
//  - the state names end at 25, which is "Waiting" here; 26 and above read "Unknown State %d";
//  - the timer starts at construction + 10 s, and InitThread leaves it alone;
//  - there is no SleepWalk, GetName, SetStatusText nor hex dump.
// SleepAndPump may also be called by the creating thread on the object, as a paced wait of its own between
// looks at the thread's state (it then dispatches the creator's messages).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/_VuqBaseThread.h"

class ZConsoleBaseThread : protected ZVuqBaseThread {
public:
    // The thread's own state number 25.
    static constexpr std::int32_t Waiting = 25;

    explicit ZConsoleBaseThread(const std::string& Name);

    void Log(const std::string& Text);
    std::string StateName(std::int32_t State) override;

    void SetTimer(std::uint16_t Seconds);
    bool TimerExpired() const;

    using ZVuqBaseThread::Ended;
    using ZVuqBaseThread::EndedEvent;
    using ZVuqBaseThread::GetState;
    using ZVuqBaseThread::GetStateText;
    using ZVuqBaseThread::GetStatusText;
    using ZVuqBaseThread::Resume;
    using ZVuqBaseThread::SetState;
    using ZVuqBaseThread::SleepAndPump;
    using ZVuqBaseThread::Started;
    using ZVuqBaseThread::Terminate;
    using ZVuqBaseThread::Terminated;
    using ZVuqBaseThread::WaitEvent;
    using ZVuqBaseThread::WaitFor;
    using ZVuqBaseThread::WaitForStartup;

private:
    // The base's lines (start-up, "Terminate Called", "Shutdown", errors) come here and go out at level 0.
    void Log(const std::string& Text, int Level) override;

    std::atomic<TDeadline> FTimer{0};
};
