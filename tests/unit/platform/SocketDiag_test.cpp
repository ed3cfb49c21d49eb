// One socket looked up by its addresses through the kernel's sock_diag: real sockets of this test and of
// another account, TCP and UDP, in each state the callers meet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/SocketDiag.h"
#include "platform/UniqueFd.h"
#include "support/SkipOrFail.h"

namespace {

using plat::DiagProtocol;
using plat::InetAddress;
using plat::kLoopback;

constexpr int kTcpTimeWait = 6;
constexpr int kUdpUnconnected = 7;

InetAddress LocalEnd(int fd)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

std::uint64_t InodeOf(int fd)
{
    struct stat s {};
    ::fstat(fd, &s);
    return s.st_ino;
}

plat::UniqueFd Bound(int type, std::uint32_t ip = kLoopback)
{
    plat::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (type == SOCK_STREAM) {
        EXPECT_EQ(::listen(fd.get(), 8), 0);
    }
    return fd;
}

// A connected pair on loopback: the client's end and the accepted end.
struct Connection {
    plat::UniqueFd listener = Bound(SOCK_STREAM), client, server;
    Connection()
    {
        client.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(LocalEnd(listener.get()).port);
        a.sin_addr.s_addr = htonl(kLoopback);
        EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        server.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
};

const std::uint32_t kSelf = ::getuid();

TEST(SocketDiag, TcpFindsTheListenerAtTheDestination)
{
    plat::UniqueFd listener = Bound(SOCK_STREAM);
    const InetAddress at = LocalEnd(listener.get());
    const auto found = plat::SocketReceiving(DiagProtocol::Tcp, {kLoopback, 40000}, at);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->state, plat::kTcpListen);
    EXPECT_EQ(found->uid, kSelf);
    EXPECT_EQ(found->inode, InodeOf(listener.get()));
}

TEST(SocketDiag, TcpFindsAListenerOnEveryAddress)
{
    plat::UniqueFd listener = Bound(SOCK_STREAM, INADDR_ANY);
    const auto found = plat::SocketReceiving(DiagProtocol::Tcp, {kLoopback, 40000},
                                             {0x7F000002, LocalEnd(listener.get()).port});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->inode, InodeOf(listener.get()));
}

TEST(SocketDiag, TcpFindsAnIpv6ListenerOnEveryAddress)
{
    plat::UniqueFd s(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) VUQ_SKIP_OR_FAIL("this machine has no IPv6");
    int off = 0;
    ::setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    socklen_t size = sizeof a;
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s.get(), 4), 0);
    ASSERT_EQ(::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &size), 0);
    const auto found = plat::SocketReceiving(DiagProtocol::Tcp, {kLoopback, 40000}, {kLoopback, ntohs(a.sin6_port)});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->state, plat::kTcpListen);
    EXPECT_EQ(found->inode, InodeOf(s.get()));
}

TEST(SocketDiag, TcpFindsEachEndOfAnEstablishedConnection)
{
    Connection c;
    const InetAddress client = LocalEnd(c.client.get()), server = LocalEnd(c.server.get());
    // From the server's end to the client's: the client's socket; the other way: the accepted one, not the
    // listener at the same address.
    const auto clientSide = plat::SocketReceiving(DiagProtocol::Tcp, server, client);
    const auto serverSide = plat::SocketReceiving(DiagProtocol::Tcp, client, server);
    ASSERT_TRUE(clientSide && serverSide);
    EXPECT_EQ(clientSide->state, plat::kTcpEstablished);
    EXPECT_EQ(clientSide->inode, InodeOf(c.client.get()));
    EXPECT_EQ(serverSide->state, plat::kTcpEstablished);
    EXPECT_EQ(serverSide->inode, InodeOf(c.server.get()));
    std::string why;
    EXPECT_EQ(plat::LocalPeerAccount(client, server, why), kSelf) << why;
}

TEST(SocketDiag, NothingWhereNoSocketIs)
{
    InetAddress unused;
    {
        plat::UniqueFd listener = Bound(SOCK_STREAM);
        unused = LocalEnd(listener.get());
    }
    EXPECT_FALSE(plat::SocketReceiving(DiagProtocol::Tcp, {kLoopback, 40000}, unused));
    EXPECT_FALSE(plat::SocketReceiving(DiagProtocol::Udp, {kLoopback, 40000}, unused));
    std::string why;
    EXPECT_FALSE(plat::LocalPeerAccount(unused, {kLoopback, 40000}, why));
    EXPECT_EQ(why, "the owner of the connection is unknown");
}

// A peer that closed its end before it was judged, and its socket once the connection is over: neither
// has an account to show.
TEST(SocketDiag, AClosedPeerAndATimeWaitSocketCountForNoAccount)
{
    Connection c;
    const InetAddress client = LocalEnd(c.client.get()), server = LocalEnd(c.server.get());
    c.client.reset();
    std::string why;
    const auto closing = plat::SocketReceiving(DiagProtocol::Tcp, server, client);
    ASSERT_TRUE(closing);
    EXPECT_NE(closing->state, plat::kTcpEstablished);
    EXPECT_FALSE(plat::LocalPeerAccount(client, server, why));
    EXPECT_EQ(why.rfind("the connection has ended before it was taken (state ", 0), 0u) << why;

    c.server.reset();
    for (int i = 0; i < 200; ++i) {  // the last ACK crosses loopback at once; allow the kernel its moment
        const auto gone = plat::SocketReceiving(DiagProtocol::Tcp, server, client);
        if (gone && gone->state == kTcpTimeWait) break;
        ::usleep(1000);
    }
    const auto gone = plat::SocketReceiving(DiagProtocol::Tcp, server, client);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->state, kTcpTimeWait);
    EXPECT_EQ(gone->uid, 0u);
    EXPECT_EQ(gone->inode, 0u);
    EXPECT_FALSE(plat::LocalPeerAccount(client, server, why));
}

TEST(SocketDiag, UdpFindsTheSocketBoundAtTheDestination)
{
    struct XCase {
        std::uint32_t boundIp, toIp;
    };
    for (const XCase& k : {XCase{kLoopback, kLoopback}, XCase{INADDR_ANY, kLoopback}, XCase{INADDR_ANY, 0x7F000003}}) {
        plat::UniqueFd s = Bound(SOCK_DGRAM, k.boundIp);
        const auto found = plat::SocketReceiving(DiagProtocol::Udp, {kLoopback, 40000},
                                                 {k.toIp, LocalEnd(s.get()).port});
        ASSERT_TRUE(found) << std::hex << k.boundIp;
        EXPECT_EQ(found->state, kUdpUnconnected);
        EXPECT_EQ(found->uid, kSelf);
        EXPECT_EQ(found->inode, InodeOf(s.get()));
    }
}

TEST(SocketDiag, UdpFindsAConnectedSocketOnlyForItsPeer)
{
    plat::UniqueFd s = Bound(SOCK_DGRAM);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(40001);
    peer.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_EQ(::connect(s.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
    const InetAddress at = LocalEnd(s.get());
    const auto found = plat::SocketReceiving(DiagProtocol::Udp, {kLoopback, 40001}, at);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->state, plat::kTcpEstablished);
    EXPECT_EQ(found->inode, InodeOf(s.get()));
    EXPECT_FALSE(plat::SocketReceiving(DiagProtocol::Udp, {kLoopback, 40002}, at));
}

// Sockets of another account, made by a child that runs as it and holds them until told to end.
class ForeignSockets {
public:
    explicit ForeignSockets(unsigned account)
    {
        int ports[2], hold[2];
        if (::pipe(ports) != 0 || ::pipe(hold) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ports[0]);
            ::close(hold[1]);
            if (::setgid(account) != 0 || ::setuid(account) != 0) ::_exit(3);
            const int tcp = ::socket(AF_INET, SOCK_STREAM, 0), udp = ::socket(AF_INET, SOCK_DGRAM, 0);
            const int client = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(tcp, 4) != 0 ||
                ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                ::_exit(4);
            socklen_t size = sizeof a;
            sockaddr_in b{};
            ::getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &size);
            size = sizeof b;
            ::getsockname(udp, reinterpret_cast<sockaddr*>(&b), &size);
            // The client connects to its own listener: an established socket of the account.
            if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(5);
            sockaddr_in c{};
            size = sizeof c;
            ::getsockname(client, reinterpret_cast<sockaddr*>(&c), &size);
            const std::uint16_t out[3] = {ntohs(a.sin_port), ntohs(b.sin_port), ntohs(c.sin_port)};
            if (::write(ports[1], out, sizeof out) != sizeof out) ::_exit(6);
            char x;
            while (::read(hold[0], &x, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ports[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        std::uint16_t in[3] = {};
        if (::read(ports[0], in, sizeof in) == sizeof in) {
            tcp = in[0];
            udp = in[1];
            client = in[2];
        }
        ::close(ports[0]);
    }
    ~ForeignSockets()
    {
        if (hold_ >= 0) ::close(hold_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }
    std::uint16_t tcp = 0, udp = 0, client = 0;

private:
    pid_t child_ = -1;
    int hold_ = -1;
};

TEST(SocketDiag, ReportsTheAccountOfAnotherAccountsSockets)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("another account's sockets need root to make");
    constexpr unsigned kNobody = 65534;
    ForeignSockets other(kNobody);
    ASSERT_NE(other.tcp, 0);
    const auto listener = plat::SocketReceiving(DiagProtocol::Tcp, {kLoopback, 40000}, {kLoopback, other.tcp});
    const auto udp = plat::SocketReceiving(DiagProtocol::Udp, {kLoopback, 40000}, {kLoopback, other.udp});
    ASSERT_TRUE(listener && udp);
    EXPECT_EQ(listener->uid, kNobody);
    EXPECT_EQ(udp->uid, kNobody);
    std::string why;
    EXPECT_EQ(plat::LocalPeerAccount({kLoopback, other.client}, {kLoopback, other.tcp}, why), kNobody) << why;
}

}  // namespace
