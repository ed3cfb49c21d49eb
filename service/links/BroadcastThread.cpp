#include "service/links/BroadcastThread.h"

#include "core/Format.h"
#include "core/_VuqControlBuf.h"
#include "core/_VuqStream.h"
#include "core/_VuqWSockCommon.h"
#include "platform/Sockets.h"

namespace {

constexpr std::int32_t kBroadcastFail = 1002;
const char* const kBroadcastFailText = "BCAST FAIL";

// A dotted IPv4 address; anything else fails as an address the system does not have.
bool Address(const std::string& text, std::uint32_t& ip)
{
    if (plat::ParseAddress(text, ip)) return true;
    plat::SetLastSocketError(plat::kWsaEAddrNotAvail);
    return false;
}

}  // namespace

bool ZBroadcastThread::BindTo(TSocket Socket, const std::string& ListenAddress)
{
    std::uint32_t ip = 0;
    return Address(ListenAddress, ip) && plat::Bind(Socket, {ip, FLocalPort});
}

ZBroadcastThread::ZBroadcastThread(const std::string& Name, ZApiCallback Callback, XGatewayPeer Peer)
    : ZLinkThread(Name, std::move(Callback), llDetail), FPeer(std::move(Peer))
{
}

std::int32_t ZBroadcastThread::InitThread()
{
    const std::int32_t result = ZLinkThread::InitThread();
    for (const std::string& part : FPeer.LeftOut())
        Log(Format("GatewayAccounts: \"%s\" is no user id and is left out", part.c_str()), llError);
    return result;
}

ZBroadcastThread::~ZBroadcastThread()
{
    // The thread must be gone before the members its code uses.
    TerminateAndWait();
}

void ZBroadcastThread::IdleTimeout() { Log("-idle-", llDetail); }

void ZBroadcastThread::ProcessRequest()
{
    ZVuqApiBuf request;
    std::uint64_t serial = 0;
    if (!FOutbox.Take(request, serial)) return;
    ZVuqControlBuf probe;
    probe.LoadFromText(URLDecode(request.ControlText()));
    const std::string listen = probe.ListenAddress(), broadcast = probe.BroadcastAddress();
    Log(Format("Broadcast Port Rx %s %d (%4.4x)  Tx %s %d (%4.4x)", listen.c_str(), FLocalPort, FLocalPort,
               broadcast.c_str(), FRemotePort, FRemotePort),
        llDetail);

    std::string reason;
    ZVuqControlBuf answer;
    bool answered = false;
    const TSocket socket = WSockSocket(plat::SocketKind::Udp);
    if (socket == INVALID_SOCKET) {
        Failed(reason, "BroadcastSocket: socket() failed " + SocketErrorText());
    } else if (!plat::SetBroadcast(socket, true)) {
        Failed(reason, "BroadcastSocket: setsockopt() failed " + SocketErrorText());
    } else if (!BindTo(socket, listen)) {
        Failed(reason, "BroadcastSocket: bind() failed " + SocketErrorText());
    } else {
        std::string datagram;
        BuildLinkFrame(probe.SaveToText(), kTrailerBroadcast, datagram,
                       [this](const std::string& t, int l) { Log(t, l); });
        probe.Dump("Tx", [this](const std::string& t, int l) { Log(t, l); });
        answered = Discover(socket, broadcast, datagram, answer, reason);
    }
    if (socket != INVALID_SOCKET) WSockCloseSocket(socket);
    if (!answered && reason.empty()) return;  // told to end: nothing is handed back

    if (answered) {
        FReply.LoadFromText(request.SaveToText());
        FReply.SetControlText(URLEncode(answer.SaveToText()));
    } else {
        MakeFailure(FReply, request, kBroadcastFail, kBroadcastFailText, reason);
    }
    Deliver(serial, FReply);
    FReply.Clear();
}

bool ZBroadcastThread::Discover(TSocket Socket, const std::string& BroadcastAddress, const std::string& Datagram,
                                ZVuqControlBuf& Answer, std::string& Reason)
{
    SleepAndPump(250);
    if (Terminated()) return false;
    std::uint32_t to = 0;
    if (!Address(BroadcastAddress, to) ||
        plat::SendTo(Socket, Datagram.data(), static_cast<int>(Datagram.size()), {to, FRemotePort}) < 0)
        Log(Format("sendto() failed %s", SocketErrorText().c_str()), llError);

    TDeadline deadline;
    SetDeadline(deadline, kAnswerSeconds);
    std::string buffer(kMaxDatagram, '\0');
    const ZLogProc log = [this](const std::string& t, int l) { Log(t, l); };
    for (;;) {
        SleepAndPump(0);
        if (Terminated()) return false;
        Log("2:  wait broadcast", llDebug);
        if (DeadlinePassed(deadline)) break;
        const plat::WaitResult wait = plat::WaitReadable(Socket, 1000, &TerminateSignal());
        if (wait == plat::WaitResult::Cancelled) continue;
        if (wait == plat::WaitResult::Timeout) {
            Log("2:  select() returned no sockets", llDebug);
            continue;
        }
        if (wait == plat::WaitResult::Failed) {
            Log("BroadcastSocket: select() failed " + SocketErrorText(), llError);
            SleepAndPump(250);
            continue;
        }
        plat::InetAddress from;
        const int n = plat::RecvFrom(Socket, buffer.data(), kMaxDatagram, &from);
        if (n < 0) {
            Log("BroadcastSocket: recvfrom() failed " + SocketErrorText(), llError);
            continue;
        }
        if (n == 0) continue;
        const std::string sender = plat::AddressText(from.ip);
        Log("2:  broadcast reply received from " + sender, llDebug);
        // The first byte and the last two (STX, ETX, trailer) are skipped unread.
        Answer.LoadFromText(n < 3 ? std::string() : buffer.substr(1, static_cast<std::size_t>(n) - 3));
        Answer.Dump("Rx", log);
        // A datagram that names no gateway that could be connected to (a dotted IPv4 address and a port
        // 1 to 65535) is not the answer; the next one may be.
        std::uint32_t gateway = 0;
        if (!plat::ParseAddress(Answer.KwbAddress(), gateway) || Answer.KwbPort() < 1 || Answer.KwbPort() > 65535) {
            Log("Broadcast reply from " + sender + " names no gateway - ignored", llInfo);
            continue;
        }
        // An answer from this machine itself counts only from a socket of an allowed account.
        plat::InetAddress receiver;
        std::string why;
        if (!plat::LocalAddress(Socket, receiver) || !FPeer.AnswerAllowed(from, receiver, why)) {
            Log(Format("Broadcast reply from %s %d ignored: %s", sender.c_str(), from.port,
                       why.empty() ? "the receiving socket has no address" : why.c_str()),
                llInfo);
            continue;
        }
        if (Answer.KwbAddress() != sender)
            Log(Format("Broadcast reply from %s names the gateway %s %d", sender.c_str(), Answer.KwbAddress().c_str(),
                       Answer.KwbPort()),
                llInfo);
        return true;
    }
    Failed(Reason, Format("Timeout waiting for broadcast reply %s %d", BroadcastAddress.c_str(), FRemotePort));
    return false;
}

void ZBroadcastThread::DoneThread()
{
    FReply.Clear();
    ZLinkThread::DoneThread();
}
