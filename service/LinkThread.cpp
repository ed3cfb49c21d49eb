#include "service/LinkThread.h"

#include "core/Format.h"
#include "core/_VuqWSockCommon.h"
#include "core/_VuqWinSockets.h"
#include "platform/Messages.h"
#include "platform/Sockets.h"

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
        } else if (RequestDue()) {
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
    Report(Record);
    return true;
}

void ZLinkThread::Report(const ZVuqApiBuf& Record)
{
    if (FCallback) FCallback(Record);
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

bool ZLinkThread::ConnectSocket(TSocket Socket, TSockAddrIn& Address, const std::string& Host, std::int32_t Port,
                                int TimeoutMs)
{
    std::uint32_t ip = 0;
    if (!plat::ParseAddress(Host, ip) || Port < 1 || Port > 65535) {
        plat::SetLastSocketError(plat::kWsaEAddrNotAvail);
        return false;
    }
    Address = {ip, static_cast<std::uint16_t>(Port)};
    return plat::Connect(Socket, Address, TimeoutMs, &TerminateSignal());
}

bool ZLinkThread::NewSocket(TSocket& Socket)
{
    Socket = WSockSocket(plat::SocketKind::Tcp);
    if (Socket == INVALID_SOCKET) return false;
    Log(Format("Socket %d Created", Socket), llDetail);
    return true;
}

void ZLinkThread::CloseSocket(TSocket& Socket, const plat::Window* Window, const std::string& Where, bool ShutDown)
{
    if (Socket == INVALID_SOCKET) return;
    if (Window && !plat::AsyncSelect(Socket, Window->Handle(), 0, 0))
        Log(Where + ": WSAAsyncSelect() err " + SocketErrorText(), llError);
    Log(Format("Socket %d Freed", Socket), llDetail);
    if (ShutDown) plat::Shutdown(Socket, plat::ShutdownHow::Both);
    WSockCloseSocket(Socket);
    Socket = INVALID_SOCKET;
}
