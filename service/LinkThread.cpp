#include "service/LinkThread.h"

#include "core/_VuqWinSockets.h"

ZLinkThread::ZLinkThread(const std::string& Name, ZApiCallback Callback, int TerminateLevel)
    : ZServiceThread(Name), FOutbox(Name + ".Outbox"), FCallback(std::move(Callback)), FTerminateLevel(TerminateLevel)
{
}

void ZLinkThread::QueueRecord(const ZVuqApiBuf& Record)
{
    FOutbox.Put(Record);
    SleepWalk();
}

void ZLinkThread::ProcessTask()
{
    switch (GetState()) {
    case XThreadState::Holding: SetState(XThreadState::Startup); break;
    case XThreadState::Startup:
        FAttached = true;  // counted even when the start-up fails, and released in DoneThread
        if (AttachWinSockets(GetName(), 0, [this](const std::string& t, int l) { Log(t, l); }) != lsSuccess) {
            Log("Windows Sockets failed to start", llError);
            SetState(XThreadState::Down);
        } else {
            SocketsStarted();
            SetState(XThreadState::Waiting);
        }
        break;
    case XThreadState::Waiting: {
        const std::int32_t r = WaitEvent(1000);
        if (r == weTerminated) {
            Log("-terminate-", FTerminateLevel);
            SetState(XThreadState::Down);
        } else if (FOutbox.Full()) {
            // The outbox empties only when its request has been answered, so a request that came while an
            // earlier one was handled is found here too.
            Log("-success-", llDetail);
            ProcessRequest();
        } else if (r == weWakeUp) {
            Log("Phantom SleepWalk?", llDetail);
        } else if (r == weTimeout) {
            IdleTimeout();
        }
        break;
    }
    case XThreadState::Down: SetState(XThreadState::Halted); break;
    case XThreadState::Error:
        Log("Error Occurred", llError);
        SetState(XThreadState::Halted);
        break;
    default: SetState(XThreadState::Halted); break;
    }
}

bool ZLinkThread::Deliver(std::uint64_t Serial, const ZVuqApiBuf& Record)
{
    if (!FOutbox.Release(Serial)) {
        Log("Answer to a replaced request dropped: " + Record.ShortTrace("Rx"), llInfo);
        return false;
    }
    if (FCallback) FCallback(Record);
    return true;
}

void ZLinkThread::MakeFailure(ZVuqApiBuf& Record, const ZVuqApiBuf& Request, std::int32_t Code,
                              const std::string& ShortText, const std::string& Reason)
{
    Record.LoadFromText(Request.SaveToText());
    Record.SetControlText("");
    Record.SetError(Code, 0, ShortText, Reason);
}

void ZLinkThread::Failed(std::string& Reason, const std::string& Text)
{
    Reason = Text;
    Log(Reason, llError);
}

std::string ZLinkThread::SocketErrorText() { return SocketErrorText(WSAGetLastError()); }

std::string ZLinkThread::SocketErrorText(std::int32_t Code) { return ZWinSockets::GetSocketErrorTextNo(Code); }

void ZLinkThread::DoneThread()
{
    FOutbox.Clear();
    if (FAttached) DetachWinSockets(GetName(), [this](const std::string& t, int l) { Log(t, l); });
    FAttached = false;
    ZServiceThread::DoneThread();
}
