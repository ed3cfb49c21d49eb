#include "service/TrayClientThread.h"

#include <utility>

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "core/_VuqClasses.h"
#include "core/_VuqConsole.h"
#include "core/_VuqWSockCommon.h"
#include "core/_VuqWinSockets.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/TcpTable.h"

namespace {

constexpr std::int32_t kIdleWaitMs = 1000;
constexpr std::int32_t kSendTimeoutMs = 30000;

std::string ErrorText(std::int32_t code) { return ZWinSockets::GetSocketErrorTextNo(code); }
std::string LastErrorText() { return ErrorText(WSAGetLastError()); }

}  // namespace

ZTrayClientThread::ZTrayClientThread(const std::string& Name, ZApiCallback OnMessage, ZApiCallback OnStatus,
                                     std::string TrayProgram)
    : ZServiceThread(Name), FOnMessage(std::move(OnMessage)), FOnStatus(std::move(OnStatus)),
      FTrayProgram(std::move(TrayProgram)), FRxStream("Rx")
{
}

ZTrayClientThread::~ZTrayClientThread()
{
    // The thread must be gone before the members its code uses.
    if (Started() && !Ended()) {
        Terminate();
        WaitFor();
    }
}

void ZTrayClientThread::QueueRecord(const ZVuqApiBuf& Record)
{
    {
        std::lock_guard guard(FOutboxLock);
        FOutbox.LoadFromText(Record.SaveToText());
    }
    SleepWalk();
}

bool ZTrayClientThread::TakeOutbox()
{
    std::lock_guard guard(FOutboxLock);
    if (FOutbox.ApiSignature != "$") return false;
    FWork = FOutbox;
    FOutbox.Clear();
    return true;
}

std::int32_t ZTrayClientThread::InitThread()
{
    std::int32_t result = ZServiceThread::InitThread();
    if (result != 1) return result;
    FSocket = INVALID_SOCKET;
    FAddress = TSockAddrIn{};
    FWindow = std::make_unique<plat::Window>(
        [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return SocketWndProc(m, w, l); });
    FLastSend.store(plat::CurrentClock().SteadyNs());
    FConnected.store(false);
    return 1;
}

void ZTrayClientThread::ProcessTask()
{
    switch (GetState()) {
    case XThreadState::Holding: SetState(XThreadState::Startup); break;
    case XThreadState::Startup:
        FAttached = true;  // counted even when the start-up fails, and released at the end
        if (AttachWinSockets(GetName(), 0, [this](const std::string& t, int l) { Log(t, l); }) != lsSuccess) {
            Log("Windows Sockets failed to start", llError);
            SetState(XThreadState::Down);
        } else {
            SetState(XThreadState::Waiting);
        }
        break;
    case XThreadState::Waiting:
        ConnectionLoop();
        SetState(XThreadState::Down);
        break;
    case XThreadState::Down: SetState(XThreadState::Halted); break;
    case XThreadState::Error:
        Log("Error Occurred", llError);
        SetState(XThreadState::Halted);
        break;
    default: WaitEvent(kIdleWaitMs); break;
    }
}

void ZTrayClientThread::ConnectionLoop()
{
    // The outbox is left as it is: a record handed over as soon as the start-up was signalled is kept.
    FConnected.store(false);
    FWork.Clear();
    FReply.Clear();
    ZVuqControlBuf request;
    XStep step = stIdle;
    std::string reason;
    while (!Terminated()) {
        SleepAndPump(0);  // at most one window message: the socket's events are handled here
        if (FConnected.load() && FSocket == INVALID_SOCKET) {
            FConnected.store(false);
            ReportLostLink();
        }
        switch (step) {
        case stIdle:
            if (TakeOutbox()) {
                step = stExamine;
            } else if (WaitEvent(kIdleWaitMs) == weTerminated) {
                return;
            }
            break;
        case stExamine:
            step = stSend;  // encrypted records ("01") are sent unread
            if (FWork.FunctionCode == "00") {
                request.LoadFromText(URLDecode(FWork.ControlText()));
                request.Dump("Vuq/Process", [this](const std::string& t, int l) { Log(t, l); });
                if (request.FunctionCode == cmtTrayConnect) step = stConnect;
            }
            break;
        case stConnect: step = Connect(request, reason); break;
        case stWaitConnection: step = WaitForConnection(reason); break;
        case stAnswerSuccess:
            Answer(std::string());
            step = stIdle;
            break;
        case stAnswerFailure:
            Log(reason, llError);
            Answer(reason);
            step = stIdle;
            break;
        case stSend:
            Send();
            step = stIdle;
            break;
        }
    }
}

ZTrayClientThread::XStep ZTrayClientThread::Connect(const ZVuqControlBuf& request, std::string& reason)
{
    FAddressText = request.TrayAddress();
    const std::int32_t port = request.TrayPort();
    FreeSocket();  // a connection held now is closed first
    FSocket = WSockSocket(plat::SocketKind::Tcp);
    if (FSocket == INVALID_SOCKET) {
        reason = "CreateSocket failed " + LastErrorText();
        return stAnswerFailure;
    }
    Log(Format("Socket %d Created", FSocket), llDetail);
    std::uint32_t ip = 0;
    const bool valid = plat::ParseAddress(FAddressText, ip) && port > 0 && port <= 0xFFFF;
    FAddress = TSockAddrIn{ip, static_cast<std::uint16_t>(valid ? port : 0)};
    FRxStream.Clear();
    SetDeadline(FConnectDeadline, kConnectSeconds);
    if (!valid) plat::SetLastSocketError(WSAEINVAL);
    const bool connected =
        valid && plat::Connect(FSocket, FAddress, static_cast<std::int32_t>(MillisecondsLeft(FConnectDeadline)),
                               &TerminateSignal());
    if (!connected) {
        const std::int32_t error = WSAGetLastError();
        if (error == WSAETIMEDOUT) {
            reason = Format("Timeout waiting for connection to %s %d", FAddressText.c_str(), port);
        } else if (error == WSAEINTR && Terminated()) {
            reason = "process terminated";
        } else {
            reason = Format("connect() failed to %s %d  %s", FAddressText.c_str(), port, ErrorText(error).c_str());
        }
        FreeSocket();
        return stAnswerFailure;
    }
    if (!plat::AsyncSelect(FSocket, FWindow->Handle(), WM_SOCKET_EVENT, FD_READ | FD_WRITE | FD_CLOSE))
        Log("WSAAsyncSelect() err " + LastErrorText(), llError);
    return stWaitConnection;
}

ZTrayClientThread::XStep ZTrayClientThread::WaitForConnection(std::string& reason)
{
    const int port = FAddress.port;
    if (DeadlinePassed(FConnectDeadline)) {
        reason = Format("Timeout waiting for connection to %s %d", FAddressText.c_str(), port);
        FreeSocket();
        return stAnswerFailure;
    }
    switch (WaitEvent(kIdleWaitMs)) {
    case weTimeout:
    case weWakeUp: {
        if (FSocket == INVALID_SOCKET) {
            reason = "Socket disconnected unexpectedly";
            return stAnswerFailure;
        }
        // Only the installed tray program may have the link: whoever else listens there is refused, as a
        // port where nothing listens is.
        std::string why = FTrayProgram.empty() ? std::string("no tray program is configured") : std::string();
        if (!why.empty() || !plat::ListenerHeldByProgram(FAddress, FTrayProgram, why)) {
            reason = Format("Refused the peer at %s %d: %s", FAddressText.c_str(), port, why.c_str());
            FreeSocket();
            return stAnswerFailure;
        }
        Log(Format("Connected to Vuq Tray App at %s %d", FAddressText.c_str(), port), llError);
        FLossReported = false;
        FConnected.store(true);
        return stAnswerSuccess;
    }
    case weTerminated: reason = "process terminated"; return stAnswerFailure;
    default: return stWaitConnection;  // a failed wait stays here
    }
}

void ZTrayClientThread::Answer(const std::string& reason)
{
    ZVuqControlBuf answer;
    answer.ApiSignature = "4";
    answer.ApiFormat = "0";
    answer.FunctionCode = cmtTrayConnect;
    FReply = FWork;
    FReply.SetControlText(URLEncode(answer.SaveToText()));
    if (!reason.empty()) FReply.SetError(kConnectError, 0, "ERROR", reason);
    if (FOnMessage) FOnMessage(FReply);
    FWork.Clear();
    FReply.Clear();
}

void ZTrayClientThread::Send()
{
    const ZLogProc log = [this](const std::string& t, int l) { Log(t, l); };
    std::string frame;
    if (BuildLinkFrame(FWork.SaveToText(), kTrailerService, frame, log)) {
        LogFrame("Tx", frame.data(), frame.size());
        const TSocket socket = FSocket;
        bool sent = false;
        if (socket == INVALID_SOCKET) {
            plat::SetLastSocketError(plat::kWsaENotSock);
        } else {
            // The whole frame or nothing usable: a frame cut short would corrupt the tray's stream.
            sent = plat::SendAll(socket, frame.data(), static_cast<int>(frame.size()), kSendTimeoutMs,
                                 &TerminateSignal());
        }
        if (!sent) {
            Log(Format("send() failed Socket(%d) %s", socket, LastErrorText().c_str()), llError);
            FConnected.store(false);
            ReportLostLink();
            FreeSocket();
        }
        SecureWipe(frame);
    }
    FLastSend.store(plat::CurrentClock().SteadyNs());
    FWork.Clear();
}

void ZTrayClientThread::ReportLostLink()
{
    if (FLossReported) return;
    FLossReported = true;
    FReply.Clear();
    FReply.ApiSignature = "$";
    FReply.ApiFormat = "0";
    FReply.FunctionCode = "00";
    FReply.RequestorReference = "Disconnect";
    if (FOnStatus) FOnStatus(FReply);
    FReply.Clear();
}

std::intptr_t ZTrayClientThread::SocketWndProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (message != WM_SOCKET_EVENT) return 0;
    // A message of a socket freed meanwhile is not this connection's.
    if (static_cast<TSocket>(wParam) != FSocket || FSocket == INVALID_SOCKET) return 0;
    const std::int32_t event = WSAGetSelectEvent(lParam);
    const std::int32_t error = WSAGetSelectError(lParam);
    if (error != 0)
        Log(Format("SocketWndProc:  %d %4.4x %4.4x %s", FSocket, event, error, ErrorText(error).c_str()), llDebug);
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
        Log("Socket Closed (FD_CLOSE)", llDetail);
        FreeSocket();
        SleepWalk();
        break;
    default: Log("unknown socket event", llError); break;
    }
    return 0;
}

void ZTrayClientThread::ReceiveData()
{
    ProcessRxStream();
    char buffer[kReadBlock];
    const int n = plat::Recv(FSocket, buffer, static_cast<int>(kReadBlock));
    if (n < 0) {
        if (WSAGetLastError() == WSAEWOULDBLOCK) return;
        Log(Format("recv() failed Socket(%d) %s", FSocket, LastErrorText().c_str()), llError);
        FreeSocket();
        Log("Connection Closed Ungracefully", llError);
        return;
    }
    if (n == 0) {
        FreeSocket();
        Log("Connection Closed Gracefully", llDetail);
        return;
    }
    FRxStream.Write(buffer, static_cast<std::size_t>(n));
    Log(Format("Added %d Bytes to RxStream for a total of %d bytes", n, static_cast<int>(FRxStream.Size())), llInfo);
    LogFrame("Rx", buffer, static_cast<std::size_t>(n));
    SecureWipe(buffer, static_cast<std::size_t>(n));
    ProcessRxStream();
}

void ZTrayClientThread::ProcessRxStream()
{
    ZVuqApiBuf received;
    ::ProcessRxStream(
        FRxStream,
        [&](const std::string& text) {
            received.LoadFromText(text);
            if (FOnMessage) FOnMessage(received);
        },
        [this](const std::string& t, int l) { Log(t, l); });
}

void ZTrayClientThread::LogFrame(const std::string& title, const void* data, std::size_t size)
{
    // Frames of the tray link can carry card data and credentials: sensitive level only.
    LogHexDump(GetName(), title, static_cast<int>(size), data, 0, llSensitive);
}

void ZTrayClientThread::FreeSocket()
{
    if (FSocket == INVALID_SOCKET) return;
    if (!plat::AsyncSelect(FSocket, FWindow ? FWindow->Handle() : 0, 0, 0))
        Log("FreeSocket: WSAAsyncSelect() err " + LastErrorText(), llError);
    Log(Format("Socket %d Freed", FSocket), llDetail);
    WSockCloseSocket(FSocket);
    FSocket = INVALID_SOCKET;
    FAddress = TSockAddrIn{};
}

void ZTrayClientThread::DoneThread()
{
    if (FSocket != INVALID_SOCKET) {
        if (!plat::AsyncSelect(FSocket, FWindow ? FWindow->Handle() : 0, 0, 0))
            Log("DoneThread: WSAAsyncSelect() err " + LastErrorText(), llError);
        Log(Format("Socket %d Freed", FSocket), llDetail);
        plat::Shutdown(FSocket, plat::ShutdownHow::Both);
        WSockCloseSocket(FSocket);
        FSocket = INVALID_SOCKET;
    }
    FConnected.store(false);
    FRxStream.Clear();
    FWindow.reset();
    FWork.Clear();
    FReply.Clear();
    {
        std::lock_guard guard(FOutboxLock);
        FOutbox.Clear();
    }
    if (FAttached) {
        DetachWinSockets(GetName(), [this](const std::string& t, int l) { Log(t, l); });
        FAttached = false;
    }
    ZServiceThread::DoneThread();
}
