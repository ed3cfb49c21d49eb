#include "core/_VuqBaseThread.h"

#include <cerrno>
#include <exception>
#include <span>

#include "core/Errors.h"
#include "core/Format.h"
#include "core/_VuqConsole.h"
#include "platform/Messages.h"

namespace {

const char* const kStateNames[] = {"Holding",     "Startup",   "Down",       "Error",     "Debug", "Idle",
                                   "Process",     "Available", "Halted",     "Ready",     "Pause", "Waiting",
                                   "WaitConnect", "Receive",   "Disconnect", "Initialize"};

// Runs one step and turns an error it raises into its message; true when it raised one.
template <typename Step>
bool Guarded(Step step, std::string& message)
{
    try {
        step();
        return false;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown exception";
    }
    return true;
}

}  // namespace

ZVuqBaseThread::ZVuqBaseThread(const std::string& Name) : FName(Name.substr(0, 32))
{
    FWaitHandles[0] = &FTerminateEvent;
    FWaitHandles[1] = &FWakeEvent;
    FWaitCount = 2;
}

ZVuqBaseThread::~ZVuqBaseThread() { TerminateAndWait(); }

void ZVuqBaseThread::TerminateAndWait()
{
    if (Started() && !Ended()) Terminate();
    // Joined also when it has ended: its last steps after the end is signalled are then surely done.
    WaitFor();
}

bool ZVuqBaseThread::CommonStep(std::int32_t Next, bool LogStartup)
{
    switch (GetState()) {
    case XThreadState::Holding: SetState(XThreadState::Startup); return true;
    case XThreadState::Startup:
        if (LogStartup) Log("-startup-", llDetail);
        SetState(Next);
        return true;
    case XThreadState::Down: SetState(XThreadState::Halted); return true;
    case XThreadState::Error:
        Log("Error Occurred", llError);
        SetState(XThreadState::Halted);
        return true;
    default: return false;
    }
}

void ZVuqBaseThread::Log(const std::string& Text, int Level) { WriteLog(FName, Text, Level); }

std::string ZVuqBaseThread::GetStatusText()
{
    std::lock_guard<std::mutex> guard(FStatusLock);
    return FStatusText;
}

void ZVuqBaseThread::SetStatusText(const std::string& Text)
{
    std::lock_guard<std::mutex> guard(FStatusLock);
    FStatusText = Text;
}

std::string ZVuqBaseThread::StateName(std::int32_t State)
{
    if (State >= XThreadState::Holding && State <= XThreadState::Initialize)
        return kStateNames[State - XThreadState::Holding];
    return Format("Unknown State %d", State);
}

void ZVuqBaseThread::Terminate()
{
    plat::Thread::Terminate();
    Log("Terminate Called", llInfo);
    FTerminateEvent.Set();
}

void ZVuqBaseThread::SetTimer(std::uint16_t Seconds)
{
    TDeadline deadline;
    SetDeadline(deadline, Seconds);
    FTimer.store(deadline);
}

bool ZVuqBaseThread::TimerExpired() const { return DeadlinePassed(FTimer.load()); }

std::int32_t ZVuqBaseThread::InitThread()
{
    SetStatusText("");
    FWaitHandles[0] = &FTerminateEvent;
    FWaitHandles[1] = &FWakeEvent;
    FWaitCount = 2;
    SetState(XThreadState::Holding);
    SetTimer(0);
    return 1;
}

void ZVuqBaseThread::ProcessTask() { throw EAbort("You must override ZBaseThread.ProcessTask"); }

void ZVuqBaseThread::DoneThread() {}

bool ZVuqBaseThread::RunStep(std::string& Pending)
{
    Pending.clear();
    return Guarded([this] { ProcessTask(); }, Pending);
}

void ZVuqBaseThread::Execute()
{
    FRunner.store(std::this_thread::get_id());
    std::string pending;
    std::int32_t result = 0;
    if (Guarded([&] { result = InitThread(); }, pending)) result = 0;

    if (result == 1) {
        for (;;) {
            if (GetState() > XThreadState::Startup) {
                Log(GetStateText() + ": Startup Complete", llDetail);
                break;
            }
            if (Terminated()) break;
            RunStep(pending);
            if (!pending.empty()) {
                Log(pending, llError);
                pending.clear();
            }
            if (GetState() == XThreadState::Halted) {
                result = 0;
                break;
            }
        }
    }

    FStartupEvent.Set();
    if (!pending.empty()) {
        Log(pending, llError);
        pending.clear();
    }

    if (result != 1) {
        Log("Initialization Failed - Thread Terminated", llError);
        return;
    }
    while (!Terminated()) {
        if (RunStep(pending)) {
            Log("EXCEPTION: " + pending, llError);
            SetState(XThreadState::Halted);
        }
        if (GetState() == XThreadState::Halted) break;
    }
    // An error in the clean-up must not end the program from this thread's edge.
    std::string doneError;
    if (Guarded([this] { DoneThread(); }, doneError)) Log(doneError, llError);
    Log("Shutdown", llInfo);
    SetStatusText("Terminated");
    if (!pending.empty()) Log(pending, llError);
}

std::int32_t ZVuqBaseThread::WaitEvent(std::int32_t Milliseconds)
{
    // Called after Terminate, it returns weTimeout at once; told to end while it dispatched what its wait
    // found, it answers as a wait that the end woke.
    if (Terminated()) return weTimeout;
    while (!Terminated()) {
        if (FWokenHere) {
            FWokenHere = false;
            FBusy = true;
            return weWakeUp;
        }
        int r = plat::MsgWait(std::span<plat::Event* const>(FWaitHandles.data(), FWaitCount), Milliseconds,
                              FBusy ? FWaitSpinUs : 0);
        FBusy = r >= 0;
        if (r == 0) return weTerminated;
        if (r == 1) {
            FWakeEvent.Reset();
            return weWakeUp;
        }
        if (r >= 0 && r < FWaitCount) {
            Log("Unrecognized Object has been signalled " + std::to_string(r), llInfo);
            continue;
        }
        if (r == FWaitCount) {
            // All that the wait found; what the sockets report meanwhile, the next wait finds.
            while (plat::DispatchQueued()) {
            }
            continue;
        }
        return r == plat::kWaitTimeout ? weTimeout : weFailed;
    }
    return weTerminated;
}

void ZVuqBaseThread::SleepAndPump(std::uint16_t Milliseconds)
{
    TDeadline deadline;
    SetDeadlineMs(deadline, Milliseconds);
    plat::Event* slice[] = {&FSleepEvent, &TerminateSignal()};
    for (;;) {
        DispatchOneMessage();
        if (Milliseconds == 0 || Terminated()) return;
        plat::WaitForEvents(slice, 50);
        if (DeadlinePassed(deadline)) return;
    }
}

void ZVuqBaseThread::SleepWalk()
{
    Log("SleepWalk", llInfo);
    WakeUnlogged();
}

void ZVuqBaseThread::WakeUnlogged()
{
    // On the thread itself (a socket event it dispatches) a flag does: its next WaitEvent looks at it.
    if (std::this_thread::get_id() == FRunner.load()) {
        FWokenHere = true;
    } else {
        FWakeEvent.Set();
    }
}

bool ZVuqBaseThread::WaitForStartup()
{
    bool result = true;
    plat::Event* startup = &FStartupEvent;
    while (!Terminated()) {
        int r = plat::MsgWait(std::span<plat::Event* const>(&startup, 1), 10000);
        if (r == 0) {
            result = true;
            break;
        }
        if (r == 1) {
            DispatchAllMessages();
            continue;
        }
        result = false;
        break;
    }
    return result;
}

void ZVuqBaseThread::HexDump(const std::string& Title, std::int32_t Length, const void* Data)
{
    if (Length < 0) {
        Log(Format("%s === ABORTED HexDump of %d Bytes", Title.c_str(), Length), llDebug);
        return;
    }
    if (Length == 0) return;
    const auto* bytes = static_cast<const unsigned char*>(Data);
    const std::int32_t width = Length > 32 ? 16 : 8;
    Log(Format("%s === BEGINS  %d Bytes", Title.c_str(), Length), llDebug);
    for (std::int32_t offset = 0; offset < Length; offset += width) {
        std::string line = Format("%s %4.4d: ", Title.c_str(), offset);
        for (std::int32_t i = 0; i < width; ++i) {
            line += offset + i < Length ? Format("%2.2x ", bytes[offset + i]) : "   ";
        }
        line += "   ";
        for (std::int32_t i = 0; i < width; ++i) {
            if (offset + i >= Length) {
                line += ' ';
            } else {
                unsigned char c = bytes[offset + i];
                line += c >= 32 && c <= 122 ? static_cast<char>(c) : '.';
            }
        }
        Log(line, llDebug);
    }
    Log(Format("%s === ENDS", Title.c_str()), llDebug);
}

void ZVuqBaseThread::HexDumpLimited(const std::string& Title, std::int32_t Length, const void* Data)
{
    if (Length <= 32) {
        HexDump(Title, Length, Data);
    } else {
        HexDump(Title + std::to_string(Length), 32, Data);
    }
}

bool DispatchOneMessage() { return plat::PeekAndDispatch(); }

void DispatchAllMessages()
{
    while (DispatchOneMessage()) {
    }
}

XStopResult StopThread(ZVuqBaseThread& Thread, const std::string& KilledSection)
{
    Thread.Terminate();
    WriteLog(KilledSection, Thread.GetName() + " Killed", llDetail);
    TDeadline deadline;
    SetDeadline(deadline, 20);
    plat::Event* ended = &Thread.EndedEvent();
    for (;;) {
        if (DeadlinePassed(deadline)) {
            WriteLog("Main", "Timeout - Thread wouldn't terminate", llError);
            return XStopResult::Overdue;
        }
        const int r = plat::MsgWait(std::span<plat::Event* const>(&ended, 1), 30000);
        if (r == 0) {
            WriteLog("Main", Thread.GetName() + " Halted", llDetail);
            return XStopResult::Halted;
        }
        if (r == 1) {
            DispatchAllMessages();
            continue;
        }
        if (r == plat::kWaitFailed) {
            WriteLog("Main", Format("Wait Failed (%d)", errno), llError);
            return XStopResult::WaitFailed;
        }
        WriteLog("Main", "Timeout", llDetail);
        return XStopResult::Silent;
    }
}
