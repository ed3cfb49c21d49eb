// An operating-system thread created suspended: nothing runs until Resume. Terminate only raises the
// Terminated flag and the terminate signal; the thread's own code decides when to end. The owner waits
// for the end (WaitFor, or the Ended event inside a message wait) before it frees the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Event.h"

namespace plat {

class Thread {
public:
    Thread();
    // Joins a thread that is still running; owners end it first, since the derived parts are gone by now.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread (once; later calls do nothing).
    void Resume();
    // Raises the Terminated flag and sets TerminateSignal.
    virtual void Terminate();
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

    // Blocks until Execute has returned; at once when the thread never started or is the caller.
    void WaitFor();
    bool Started() const { return started_.load(std::memory_order_acquire); }
    bool Ended() const { return ended_.IsSet(); }

    // Manual-reset events for waits: set when Execute has returned / when Terminate was called.
    Event& EndedEvent() { return ended_; }
    Event& TerminateSignal() { return terminateSignal_; }

    // The kernel thread id once running, 0 before.
    std::uint32_t ThreadId() const { return threadId_.load(std::memory_order_acquire); }

protected:
    virtual void Execute() = 0;

private:
    void Run();

    std::mutex startLock_;
    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<std::uint32_t> threadId_{0};
    Event ended_{Event::ManualReset};
    Event terminateSignal_{Event::ManualReset};
};

// The kernel thread id of the calling thread.
std::uint32_t CurrentThreadId();

}  // namespace plat
