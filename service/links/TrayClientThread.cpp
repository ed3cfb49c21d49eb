#include "service/links/TrayClientThread.h"

#include <optional>
#include <utility>

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "core/_VuqClasses.h"
#include "core/_VuqConsole.h"
#include "core/_VuqWSockCommon.h"
#include "core/_VuqWinSockets.h"
#include "platform/Clock.h"
#include "platform/LoginSeat.h"
#include "platform/Messages.h"
#include "platform/TcpTable.h"

namespace {

constexpr std::int32_t kIdleWaitMs = 1000;
constexpr std::int32_t kSendTimeoutMs = 30000;

}  // namespace

ZTrayClientThread::ZTrayClientThread(const std::string& Name, ZApiCallback OnMessage, ZApiCallback OnStatus,
                                     XTrayPeer Tray)
    : ZLinkThread(Name, nullptr, llInfo,
                  XLinkSocketProfile{static_cast<std::int32_t>(kReadBlock), llDebug, llError, true}),
      FOnMessage(std::move(OnMessage)),
      FOnStatus(std::move(OnStatus)),
      FTray(std::move(Tray))
{
}

ZTrayClientThread::~ZTrayClientThread()
{
    // The thread must be gone before the members its code uses.
    TerminateAndWait();
}

void ZTrayClientThread::QueueRequest(const ZVuqApiBuf& Record)
{
    ZVuqApiBuf copy;
    copy.LoadFromText(Record.SaveToText());
    ZLinkThread::QueueRequest(copy);
}

bool ZTrayClientThread::TakeOutbox()
{
    std::uint64_t serial = 0;
    if (!FOutbox.Take(FWork, serial)) return false;
    // Taken for good: a record put in meanwhile has a serial of its own and stays for the next turn.
    FOutbox.Release(serial);
    return true;
}

std::int32_t ZTrayClientThread::InitThread()
{
    std::int32_t result = ZLinkThread::InitThread();
    if (result != 1) return result;
    FLastSend.store(plat::CurrentClock().SteadyNs());
    FConnected.store(false);
    return 1;
}

void ZTrayClientThread::WaitingStep()
{
    ConnectionLoop();
    SetState(XThreadState::Down);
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
    if (!CreateSocket()) {  // a connection held now is closed first
        reason = "CreateSocket failed " + SocketErrorText();
        return stAnswerFailure;
    }
    std::uint32_t ip = 0;
    const bool valid = plat::ParseAddress(FAddressText, ip) && port > 0 && port <= 0xFFFF;
    FAddress = TSockAddrIn{ip, static_cast<std::uint16_t>(valid ? port : 0)};
    FRxStream.Clear();
    SetDeadline(FConnectDeadline, kConnectSeconds);
    if (!valid) plat::SetLastSocketError(WSAEINVAL);
    if (valid && !PeerAllowed(true, reason)) {
        FreeSocket();
        return stAnswerFailure;
    }
    const bool connected = valid && plat::Connect(FSocket, FAddress,
                                                  static_cast<std::int32_t>(MillisecondsLeft(FConnectDeadline)),
                                                  &TerminateSignal());
    if (!connected) {
        const std::int32_t error = WSAGetLastError();
        if (error == WSAETIMEDOUT) {
            reason = Format("Timeout waiting for connection to %s %d", FAddressText.c_str(), port);
        } else if (error == WSAEINTR && Terminated()) {
            reason = "process terminated";
        } else {
            reason = Format("connect() failed to %s %d  %s", FAddressText.c_str(), port,
                            SocketErrorText(error).c_str());
        }
        FreeSocket();
        return stAnswerFailure;
    }
    SelectSocketEvents();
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
        // The listener may have changed hands since it was checked.
        if (!PeerAllowed(false, reason)) {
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

bool ZTrayClientThread::PeerAllowed(bool nothingIsFine, std::string& reason)
{
    // Whoever else listens there is refused, as a port where nothing listens is.
    plat::ListenerRule rule{FTray.Program, FTray.Accounts};
    if (const std::optional<std::uint32_t> user = plat::SeatActiveUser(FTray.SeatFile)) rule.accounts = {*user};
    std::string why;
    const plat::ListenerCheck check = plat::CheckListener(FAddress, rule, why);
    if (check == plat::ListenerCheck::Allowed || (nothingIsFine && check == plat::ListenerCheck::NoListener))
        return true;
    if (rule.accounts.empty()) why += " (the display has no operator: no active session on the seat, no TrayAccounts)";
    reason = Format("%s at %s %d: %s", XTrayPeer::kRefusedText, FAddressText.c_str(), static_cast<int>(FAddress.port),
                    why.c_str());
    return false;
}

void ZTrayClientThread::Answer(const std::string& reason)
{
    FReply = FWork;
    FReply.SetControlText(URLEncode(ZVuqControlBuf::New(cmtTrayConnect).SaveToText()));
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
        // Frames of the tray link can carry card data and credentials: sensitive level only.
        LogHexDump(GetName(), "Tx", static_cast<int>(frame.size()), frame.data(), 0, llSensitive);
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
            Log(Format("send() failed Socket(%d) %s", socket, SocketErrorText().c_str()), llError);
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
    FReply = ZVuqApiBuf::New("00", "Disconnect", "");
    if (FOnStatus) FOnStatus(FReply);
    FReply.Clear();
}

void ZTrayClientThread::FrameReceived(const std::string& Text)
{
    ZVuqApiBuf received;
    received.LoadFromText(Text);
    if (FOnMessage) FOnMessage(received);
}

void ZTrayClientThread::DoneThread()
{
    FConnected.store(false);
    FWork.Clear();
    FReply.Clear();
    ZLinkThread::DoneThread();
}
