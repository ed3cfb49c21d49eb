#include "service/links/ClientThread.h"

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "core/_VuqControlBuf.h"
#include "core/_VuqWSockCommon.h"
#include "platform/Messages.h"
#include "platform/Sockets.h"

namespace {

constexpr std::int32_t kCantConnect = 12001;
const char* const kCantConnectText = "CAN'T CONNECT";
const char* const kTerminated = "process terminated";

}  // namespace

ZClientThread::ZClientThread(const std::string& Name, ZApiCallback Callback, XGatewayPeer Peer)
    : ZLinkThread(Name, std::move(Callback), llInfo, XLinkSocketProfile{kReadBlock, llDebug, llError, true}),
      FPeer(std::move(Peer))
{
    // A gateway on the store network answers within microseconds to a few milliseconds, and the controller
    // hands over the next request of a busy period (a transaction's clerk check and store) right after the
    // last answer.
    SetWaitSpin(kWaitSpinUs);
}

ZClientThread::~ZClientThread()
{
    // The thread must be gone before the members its code uses.
    TerminateAndWait();
}

std::int32_t ZClientThread::InitThread()
{
    std::int32_t result = ZLinkThread::InitThread();
    if (result != 1) return result;
    SetDeadline(FIdleLog, 0);
    for (const std::string& part : FPeer.LeftOut())
        Log(Format("GatewayAccounts: \"%s\" is no user id and is left out", part.c_str()), llError);
    return 1;
}

void ZClientThread::SocketsStarted() { SetDeadline(FIdleLog, 0); }

void ZClientThread::IdleTimeout()
{
    if (!DeadlinePassed(FIdleLog)) return;
    Log("-idle-", llDetail);
    SetDeadline(FIdleLog, kIdleLogSeconds);
}

ZClientThread::XTarget ZClientThread::TargetOf(const ZVuqApiBuf& Request)
{
    // One record for the cycle's requests, emptied when the cycle ends: the clerk commands' credentials are
    // in it.
    std::string text = URLDecode(Request.ControlText());
    FControl.LoadFromText(text);
    SecureWipe(text);
    return {FControl.KwbAddress(), FControl.KwbPort()};
}

void ZClientThread::ProcessRequest()
{
    ZVuqApiBuf request;
    std::uint64_t serial = 0;
    if (!FOutbox.Take(request, serial)) return;
    XTarget target = TargetOf(request);
    std::string reason;
    TDeadline deadline = 0, idle = 0;
    XStep step = kConnect;
    while (step != kEnd) {
        SleepAndPump(0);
        // A request still waiting for its answer gets its failure when the thread is told to end.
        if (Terminated() && step != kIdle && step != kFail) {
            reason = kTerminated;
            step = kFail;
        }
        switch (step) {
        case kConnect: step = Connect(target, reason, deadline); break;
        case kWaitConnection: step = WaitConnection(target, reason, deadline); break;
        case kSend: step = Send(request, reason, deadline); break;
        case kWaitReply: step = WaitReply(target, serial, reason, deadline, idle); break;
        case kIdle: step = Idle(request, serial, target, idle); break;
        case kFail: step = Fail(request, serial, target, reason); break;
        case kEnd: break;
        }
    }
    FReply.Clear();
    FControl.Clear();
}

ZClientThread::XStep ZClientThread::Connect(const XTarget& Target, std::string& Reason, TDeadline& Deadline)
{
    if (!CreateSocket()) {
        Failed(Reason, "CreateSocket failed " + SocketErrorText());
        return kFail;
    }
    const bool connected = ConnectSocket(FSocket, FAddress, Target.Address, Target.Port, kConnectSeconds * 1000);
    if (!connected) {
        const std::int32_t error = WSAGetLastError();
        if (Terminated()) {
            Reason = kTerminated;
        } else if (error == WSAETIMEDOUT) {
            Failed(Reason, Format("Timeout waiting for connection to %s %d", Target.Address.c_str(), Target.Port));
        } else {
            Failed(Reason, Format("connect() failed to %s %d  %s", Target.Address.c_str(), Target.Port,
                                  SocketErrorText(error).c_str()));
        }
        FreeSocket();
        return kFail;
    }
    // A gateway on this machine counts only when an allowed account listens there (the listener that
    // took this connection), judged before anything is sent.
    std::string why;
    if (!FPeer.ListenerAllowed(FAddress, why)) {
        Failed(Reason, Format("Refused the gateway at %s %d: %s", Target.Address.c_str(), Target.Port, why.c_str()));
        FreeSocket();
        return kFail;
    }
    SelectSocketEvents();
    SetDeadline(Deadline, kConnectSeconds);
    return kWaitConnection;
}

ZClientThread::XStep ZClientThread::WaitConnection(const XTarget& Target, std::string& Reason, TDeadline Deadline)
{
    if (DeadlinePassed(Deadline)) {
        Failed(Reason, Format("Timeout waiting for connection to %s %d", Target.Address.c_str(), Target.Port));
        FreeSocket();
        return kFail;
    }
    switch (WaitEvent(1000)) {
    case weTerminated: Reason = kTerminated; return kFail;
    case weFailed: return kWaitConnection;
    default: break;
    }
    if (FSocket != INVALID_SOCKET) return kSend;
    Reason = "Socket disconnected unexpectedly";
    return kFail;
}

ZClientThread::XStep ZClientThread::Send(const ZVuqApiBuf& Request, std::string& Reason, TDeadline& Deadline)
{
    FReply.Clear();
    std::string text = Request.SaveToText(), frame;
    const bool framed = BuildLinkFrame(text, kTrailerService, frame,
                                       [this](const std::string& t, int l) { Log(t, l); });
    SecureWipe(text);
    if (!framed) {
        Failed(Reason, Format("send() failed Socket(%d) %s", FSocket, "the record holds an ETX byte"));
        FreeSocket();
        return kFail;
    }
    // The frames of this link carry card data and clerk credentials: dumped only at the sensitive level.
    LogHexDump(GetName(), "Tx", static_cast<int>(frame.size()), frame.data(), 0, llSensitive);
    // The whole frame goes out, however many calls that takes.
    const bool sent = FSocket != INVALID_SOCKET && plat::SendAll(FSocket, frame.data(), static_cast<int>(frame.size()),
                                                                 kAnswerSeconds * 1000, &TerminateSignal());
    if (FSocket == INVALID_SOCKET) plat::SetLastSocketError(plat::kWsaENotSock);
    SecureWipe(frame);
    if (!sent) {
        if (Terminated()) {
            Reason = kTerminated;
        } else {
            Failed(Reason, Format("send() failed Socket(%d) %s", FSocket, SocketErrorText().c_str()));
        }
        FreeSocket();
        return kFail;
    }
    SetDeadline(Deadline, kAnswerSeconds);
    return kWaitReply;
}

ZClientThread::XStep ZClientThread::WaitReply(const XTarget& Target, std::uint64_t Serial, std::string& Reason,
                                              TDeadline Deadline, TDeadline& Idle)
{
    if (FReply.ApiSignature == "$") {
        Deliver(Serial, FReply);
        FReply.Clear();
        SetDeadline(Idle, kIdleSeconds);
        return kIdle;
    }
    // A gateway that closed the connection without a whole answer will send none.
    if (FSocket == INVALID_SOCKET) {
        Failed(Reason, Format("Connection to %s %d closed before the response", Target.Address.c_str(), Target.Port));
        return kFail;
    }
    if (DeadlinePassed(Deadline)) {
        Failed(Reason, Format("Timeout waiting for response to %s %d", Target.Address.c_str(), Target.Port));
        FreeSocket();
        return kFail;
    }
    if (WaitEvent(1000) == weTerminated) {
        Reason = kTerminated;
        return kFail;
    }
    return kWaitReply;
}

ZClientThread::XStep ZClientThread::Idle(ZVuqApiBuf& Request, std::uint64_t& Serial, XTarget& Target, TDeadline Idle)
{
    if (FOutbox.Take(Request, Serial)) {
        const XTarget next = TargetOf(Request);
        if (FSocket != INVALID_SOCKET && !(next == Target)) {
            Log(Format("Gateway now at %s %d: the connection to %s %d is closed", next.Address.c_str(), next.Port,
                       Target.Address.c_str(), Target.Port),
                llDetail);
            FreeSocket();
        }
        Target = next;
        return FSocket != INVALID_SOCKET ? kSend : kConnect;
    }
    if (DeadlinePassed(Idle)) {
        Log("idle disconnect", llDetail);
        FreeSocket();
        return kEnd;
    }
    // Told to end while the connection idles: the cycle ends (the socket is closed as the thread ends).
    return WaitEvent(1000) == weTerminated || Terminated() ? kEnd : kIdle;
}

ZClientThread::XStep ZClientThread::Fail(ZVuqApiBuf& Request, std::uint64_t& Serial, XTarget& Target,
                                         const std::string& Reason)
{
    // The failure belongs to the request that was tried. When a newer one has replaced it meanwhile, the
    // newer one is tried in a cycle of its own (or, when the thread is ending, it gets this failure: it was
    // never sent).
    if (!FOutbox.Holds(Serial) && FOutbox.Take(Request, Serial)) {
        if (!Terminated()) {
            Log("Failure of a replaced request dropped: " + Reason, llInfo);
            Target = TargetOf(Request);
            return kConnect;
        }
    }
    MakeFailure(FReply, Request, kCantConnect, kCantConnectText, Reason);
    Deliver(Serial, FReply);
    FReply.Clear();
    return kEnd;
}

// Bytes of the connection that has ended are no part of the next one's frames.
void ZClientThread::SocketFreed() { FRxStream.Clear(); }

void ZClientThread::FrameReceived(const std::string& Text) { FReply.LoadFromText(Text); }

void ZClientThread::DoneThread()
{
    FReply.Clear();
    FControl.Clear();
    ZLinkThread::DoneThread();
}
