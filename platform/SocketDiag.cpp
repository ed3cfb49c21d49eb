#include "platform/SocketDiag.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/UniqueFd.h"

namespace plat {

namespace {

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// The kernel answers within the call; the limit only keeps a wedged netlink socket from holding a caller.
constexpr int kAnswerTimeoutMs = 1000;

}  // namespace

std::optional<DiagSocket> SocketReceiving(DiagProtocol protocol, const InetAddress& from, const InetAddress& to)
{
    UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return std::nullopt;
    timeval limit{kAnswerTimeoutMs / 1000, (kAnswerTimeoutMs % 1000) * 1000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = AF_INET;
    request.body.idiag_states = ~0u;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // TCP looks the socket up by its own end (src) and its remote (dst); UDP by the datagram's sender (src)
    // and its destination (dst).
    const bool tcp = protocol == DiagProtocol::Tcp;
    const InetAddress& src = tcp ? to : from;
    const InetAddress& dst = tcp ? from : to;
    request.body.sdiag_protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
    request.body.id.idiag_sport = htons(src.port);
    request.body.id.idiag_dport = htons(dst.port);
    request.body.id.idiag_src[0] = htonl(src.ip);
    request.body.id.idiag_dst[0] = htonl(dst.ip);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request))
        return std::nullopt;

    alignas(nlmsghdr) char answer[8192];
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t n = ::recvfrom(fd.get(), answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&sender),
                                     &senderSize);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (sender.nl_pid != 0) continue;  // only the kernel answers
        // Each message of the datagram, read only where it lies whole within what was received.
        const std::size_t size = static_cast<std::size_t>(n);
        for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
            auto* h = reinterpret_cast<nlmsghdr*>(answer + at);
            if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - at) break;
            at += NLMSG_ALIGN(h->nlmsg_len);
            if (h->nlmsg_seq != request.header.nlmsg_seq) continue;
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return std::nullopt;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            DiagSocket found;
            found.state = msg->idiag_state;
            found.uid = msg->idiag_uid;
            found.inode = msg->idiag_inode;
            return found;
        }
    }
}

std::optional<DiagSocket> ListenerAt(const InetAddress& at)
{
    // From port 0, which no connection has at its far end: only a listener answers.
    std::optional<DiagSocket> found = SocketReceiving(DiagProtocol::Tcp, {at.ip, 0}, at);
    if (!found || found->state != kTcpListen) return std::nullopt;
    return found;
}

std::optional<std::uint32_t> EstablishedAccount(const std::optional<DiagSocket>& socket, std::string& why)
{
    if (!socket) {
        why = "the owner of the connection is unknown";
        return std::nullopt;
    }
    if (socket->state != kTcpEstablished) {
        char text[80];
        std::snprintf(text, sizeof text, "the connection has ended before it was taken (state %2.2X)", socket->state);
        why = text;
        return std::nullopt;
    }
    // A peer that has closed its end leaves a socket of no account's (shown as account 0).
    if (socket->inode == 0) {
        why = "the connection's far end is no open socket";
        return std::nullopt;
    }
    return socket->uid;
}

std::optional<std::uint32_t> LocalPeerAccount(const InetAddress& peer, const InetAddress& local, std::string& why)
{
    // The peer's socket is the one a packet from this end to the peer's reaches.
    return EstablishedAccount(SocketReceiving(DiagProtocol::Tcp, local, peer), why);
}

}  // namespace plat
