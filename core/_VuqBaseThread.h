// The base of every worker thread of the service and the tray: a named thread with a state number, a
// start-up protocol with its creator, a loop over one overridable step (ProcessTask), waits that keep the
// thread's window messages flowing, a wake-up from other threads, a timer and hex dumps into the log.
//
// Life: Create (suspended, state 15) -> Resume -> WaitForStartup on the creator; on the thread InitThread,
// the start-up phase (ProcessTask while the state is 16 or less), the main phase (ProcessTask until
// Terminated or state 23), DoneThread. The owner calls Terminate, waits for the end (WaitFor, or
// EndedEvent inside a message wait) and then frees the object.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/_VuqClasses.h"
#include "platform/Event.h"
#include "platform/Thread.h"

// The shared state numbers; a derived thread may use others of its own.
namespace XThreadState {
enum : std::int32_t {
    Holding = 15,
    Startup = 16,
    Down = 17,
    Error = 18,
    Debug = 19,
    Idle = 20,
    Process = 21,
    Available = 22,
    Halted = 23,
    Ready = 24,
    Pause = 25,
    Waiting = 26,
    WaitConnect = 27,
    Receive = 28,
    Disconnect = 29,
    Initialize = 30,
};
}  // namespace XThreadState

// Results of WaitEvent.
enum : std::int32_t {
    weTimeout = 0,
    weWakeUp = 1,
    weTerminated = 2,
    weFailed = 3,
};

class ZVuqBaseThread : public plat::Thread {
public:
    // Suspended; the name is cut to 32 characters.
    explicit ZVuqBaseThread(const std::string& Name);
    // Ends and joins a thread that is still running (owners do that first: derived parts are gone here).
    ~ZVuqBaseThread() override;

    virtual void Log(const std::string& Text, int Level);
    virtual std::string GetStatusText();
    virtual std::string StateName(std::int32_t State);
    void Terminate() override;

    const std::string& GetName() const { return FName; }
    std::int32_t GetState() const { return FState.load(); }
    void SetState(std::int32_t State) { FState.store(State); }
    std::string GetStateText() { return StateName(GetState()); }
    void SetStatusText(const std::string& Text);

    // FTimer := now + Seconds; TimerExpired once it has passed.
    void SetTimer(std::uint16_t Seconds);
    bool TimerExpired() const;

    // On the thread: waits about Milliseconds, dispatching at most one window message per 50 ms; returns
    // at once when the thread is terminated (as WaitEvent does).
    void SleepAndPump(std::uint16_t Milliseconds);
    // On the thread: weTimeout, weWakeUp, weTerminated or weFailed; window messages are dispatched
    // meanwhile and each one starts the time-out again. Called after Terminate: weTimeout at once.
    std::int32_t WaitEvent(std::int32_t Milliseconds);
    // From any thread, this one included: wakes a WaitEvent of this thread (or the next one).
    void SleepWalk();
    // On the creator's thread after Resume: true once the thread has signalled the end of its start-up,
    // false after 10 s without it (each window message of the creator starts the 10 s again).
    bool WaitForStartup();

    // Hex dumps at level 3 through Log.
    void HexDump(const std::string& Title, std::int32_t Length, const void* Data);
    void HexDumpLimited(const std::string& Title, std::int32_t Length, const void* Data);

protected:
    void Execute() override;
    // Derived overrides call the base first; 1 is success.
    virtual std::int32_t InitThread();
    virtual void ProcessTask();
    // Derived overrides call the base last.
    virtual void DoneThread();

    // The start-up and end steps that the threads share, for the state the thread is in: 15 Holding -> 16
    // Startup; 16 Startup -> Next (after "-startup-" at level 2 when LogStartup); 17 Down -> 23 Halted; 18
    // Error: "Error Occurred" (level 0) -> 23. False in any other state: that step is the caller's.
    bool CommonStep(std::int32_t Next, bool LogStartup = false);
    // SleepWalk without its line, for a thread that counts the line elsewhere.
    void WakeUnlogged();
    // On the thread: a WaitEvent that follows one ended by a wake-up or a window message first looks again
    // and again without sleeping for up to Microseconds (see plat::MsgWait), so that a thread in the middle
    // of an exchange takes the next step of it without a wake-up; a thread that waits in vain sleeps at once.
    void SetWaitSpin(std::int32_t Microseconds) { FWaitSpinUs = Microseconds; }
    // Terminate when the thread has started and not yet ended, then WaitFor (at once when it never started).
    // Each derived destructor calls it first: the thread must be gone before the members its code uses.
    void TerminateAndWait();

private:
    bool RunStep(std::string& Pending);

    const std::string FName;
    std::atomic<std::int32_t> FState{XThreadState::Holding};
    // Made here and kept to the destructor, so a Terminate or SleepWalk before the thread runs or after it
    // has ended is neither lost nor a use of a closed event.
    plat::Event FStartupEvent{plat::Event::AutoReset};
    plat::Event FTerminateEvent{plat::Event::AutoReset};
    plat::Event FWakeEvent{plat::Event::ManualReset};
    plat::Event FSleepEvent{plat::Event::AutoReset};
    // The thread that runs Execute, and a wake-up it gave itself (read and written only there).
    std::atomic<std::thread::id> FRunner{};
    bool FWokenHere = false;
    // The spin of the waits (SetWaitSpin), and whether the last wait ended with something to do.
    std::int32_t FWaitSpinUs = 0;
    bool FBusy = false;
    std::array<plat::Event*, 64> FWaitHandles{};
    std::int32_t FWaitCount = 0;
    std::mutex FStatusLock;
    std::string FStatusText;
    std::atomic<TDeadline> FTimer{0};
};

// Dispatch one / all pending window messages of the calling thread.
bool DispatchOneMessage();
void DispatchAllMessages();

// How StopThread's wait for the end ended.
enum class XStopResult {
    Halted,      // the thread has ended
    Overdue,     // it was still running after 20 s
    Silent,      // one wait of 30 s passed with no end and no window message
    WaitFailed,  // the wait itself failed
};

// On the owner's thread, for a thread that has started: Terminate, the line "<name> Killed" (level 2,
// under KilledSection), then a wait for the thread's end that dispatches the caller's window messages
// meanwhile (a thread may be sending to one), for at most 20 s. Its lines, under "Main": "<name> Halted"
// (level 2), "Timeout - Thread wouldn't terminate" (0), "Timeout" (2) or "Wait Failed (<errno>)" (0).
// The thread is neither joined nor freed: that is the owner's, once it has ended.
XStopResult StopThread(ZVuqBaseThread& Thread, const std::string& KilledSection = "Main");
