#include "service/links/LinkThread.h"

#include <vector>

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "core/_VuqWSockCommon.h"
#include "core/_VuqWinSockets.h"
#include "platform/Messages.h"
#include "platform/Sockets.h"

ZLinkThread::ZLinkThread(const std::string& Name, ZApiCallback Callback, int TerminateLevel, XLinkSocketProfile Profile)
    : ZServiceThread(Name),
      FOutbox(Name + ".Outbox"),
      FRxStream("Rx"),
      FCallback(std::move(Callback)),
      FTerminateLevel(TerminateLevel),
      FProfile(Profile)
{
}

ZLinkThread::~ZLinkThread() = default;

void ZLinkThread::QueueRequest(const ZVuqApiBuf& Record)
{
    FOutbox.Put(Record);
    SleepWalk();
}

void ZLinkThread::ProcessTask()
{
    switch (GetState()) {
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
    case XThreadState::Waiting: WaitingStep(); break;
    default:
        if (!CommonStep(XThreadState::Waiting)) SetState(XThreadState::Halted);
        break;
    }
}

void ZLinkThread::WaitingStep()
{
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
    CloseSocket(FSocket, FWindowHandle.get(), "DoneThread", true);
    FAddress = {};
    FRxStream.Clear();
    FWindowHandle.reset();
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

bool ZLinkThread::CreateSocket()
{
    FreeSocket();
    if (!FWindowHandle) {
        FWindowHandle = std::make_unique<plat::Window>(
            [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return SocketWndProc(m, w, l); });
    }
    return NewSocket(FSocket);
}

void ZLinkThread::FreeSocket()
{
    CloseSocket(FSocket, FWindowHandle.get(), "FreeSocket", false);
    FAddress = {};
    SocketFreed();
}

void ZLinkThread::SelectSocketEvents()
{
    if (!plat::AsyncSelect(FSocket, FWindowHandle->Handle(), WM_SOCKET_EVENT, FD_READ | FD_WRITE | FD_CLOSE))
        Log("WSAAsyncSelect() err " + SocketErrorText(), llError);
}

std::intptr_t ZLinkThread::SocketWndProc(std::uint32_t Message, std::uintptr_t WParam, std::intptr_t LParam)
{
    if (Message != WM_SOCKET_EVENT) return 0;
    // A message of a socket that has been freed meanwhile is not this connection's.
    if (FSocket == INVALID_SOCKET || static_cast<TSocket>(WParam) != FSocket) return 0;
    const std::int32_t event = WSAGetSelectEvent(LParam);
    const std::int32_t error = WSAGetSelectError(LParam);
    if (error != 0) {
        Log(Format("SocketWndProc:  %d %4.4x %4.4x %s", FSocket, event, error, SocketErrorText(error).c_str()),
            FProfile.EventErrorLevel);
    }
    switch (event) {
    case FD_READ:
        Log("Data Received (FD_READ)", llDetail);
        ReceiveData();
        SleepWalk();
        break;
    case FD_WRITE:
        Log("Ready to Write (FD_WRITE)", llDetail);
        SleepWalk();
        break;
    case FD_CLOSE:
        Log(ClosedText(), llDetail);
        FreeSocket();
        SleepWalk();
        break;
    default: Log("unknown socket event", llError); break;
    }
    return 0;
}

void ZLinkThread::ReceiveData()
{
    if (FProfile.Framed) ProcessRxStream();
    // One buffer for the thread's reads, wiped after each one.
    FReadBuffer.resize(static_cast<std::size_t>(FProfile.ReadBlock));
    char* const buffer = FReadBuffer.data();
    const int n = plat::Recv(FSocket, buffer, FProfile.ReadBlock);
    if (n < 0) {
        if (WSAGetLastError() == WSAEWOULDBLOCK) return;
        Log(Format("recv() failed Socket(%d) %s", FSocket, SocketErrorText().c_str()), llError);
        FreeSocket();
        Log("Connection Closed Ungracefully", FProfile.UngracefulLevel);
        return;
    }
    if (n == 0) {
        FreeSocket();
        Log("Connection Closed Gracefully", llDetail);
        return;
    }
    const auto size = static_cast<std::size_t>(n);
    ZWipeOnExit wipe(buffer, size);
    if (!FProfile.Framed) {
        HexDumpLimited("Rx", n, buffer);
        std::lock_guard guard(FRxStream);
        FRxStream.Write(buffer, size);
        Log(Format("Added %d Bytes to RxStream for a total of %d bytes", n, static_cast<int>(FRxStream.Size())),
            llDetail);
        return;
    }
    FRxStream.Write(buffer, size);
    Log(Format("Added %d Bytes to RxStream for a total of %d bytes", n, static_cast<int>(FRxStream.Size())), llInfo);
    // The frames of these links carry card data and clerk credentials: dumped only at the sensitive level.
    LogHexDump(GetName(), "Rx", n, buffer, 0, llSensitive);
    ProcessRxStream();
}

void ZLinkThread::ProcessRxStream()
{
    ::ProcessRxStream(
        FRxStream, [this](const std::string& text) { FrameReceived(text); },
        [this](const std::string& line, int level) { Log(line, level); });
}
