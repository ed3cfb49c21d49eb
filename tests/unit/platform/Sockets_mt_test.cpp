// The socket calls over real loopback sockets: errors as Windows Sockets codes, connects that end on
// their deadline or on a cancel, sends that go on until all is out.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <future>
#include <string>
#include <thread>

#include "core/_VuqWinSockets.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Sockets.h"
#include "support/Pump.h"

using namespace plat;

namespace {

// A loopback port where nothing listens: bound once, then freed.
std::uint16_t FreedPort()
{
    SocketHandle s = CreateSocket(SocketKind::Tcp);
    InetAddress a;
    EXPECT_TRUE(Bind(s, InetAddress{kLoopback, 0}));
    EXPECT_TRUE(LocalAddress(s, a));
    CloseSocket(s);
    return a.port;
}

struct Listener {
    SocketHandle socket = CreateSocket(SocketKind::Tcp);
    InetAddress address;
    explicit Listener(int backlog = 5)
    {
        EXPECT_TRUE(Bind(socket, InetAddress{kLoopback, 0}));
        EXPECT_TRUE(Listen(socket, backlog));
        EXPECT_TRUE(LocalAddress(socket, address));
    }
    ~Listener() { CloseSocket(socket); }
};

}  // namespace

TEST(Sockets, AreNonBlockingAndCloseOnExec)
{
    for (SocketKind kind : {SocketKind::Tcp, SocketKind::Udp}) {
        SocketHandle s = CreateSocket(kind);
        ASSERT_NE(s, kNoSocket);
        EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
        CloseSocket(s);
    }
}

TEST(Sockets, RefusedConnectGives10061AndItsText)
{
    SocketHandle s = CreateSocket(SocketKind::Tcp);
    EXPECT_FALSE(Connect(s, InetAddress{kLoopback, FreedPort()}, 5000));
    EXPECT_EQ(LastSocketError(), 10061);
    ZWinSockets sockets;
    EXPECT_EQ(sockets.GetSocketErrorText(), "WSAECONNREFUSED: the connection was refused");
    EXPECT_EQ(sockets.GetLastError(), 10061);
    CloseSocket(s);
}

TEST(Sockets, ErrorsAreKeptPerThread)
{
    SocketHandle s = CreateSocket(SocketKind::Tcp);
    EXPECT_FALSE(Connect(s, InetAddress{kLoopback, FreedPort()}, 5000));
    std::int32_t other = -1;
    std::thread([&] { other = LastSocketError(); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(LastSocketError(), kWsaEConnRefused);
    CloseSocket(s);
}

TEST(Sockets, ConnectEndsOnItsDeadlineOrOnCancel)
{
    ScopedFakeClock clock;
    Listener full(0);
    SocketHandle first = CreateSocket(SocketKind::Tcp);
    ASSERT_TRUE(Connect(first, full.address, 5000));  // fills the queue: later connects stay pending

    SocketHandle pending = CreateSocket(SocketKind::Tcp);
    auto timed = std::async(std::launch::async, [&] {
        bool ok = Connect(pending, full.address, 30000);
        return ok ? 0 : LastSocketError();
    });
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    clock->AdvanceMs(30000);
    EXPECT_EQ(timed.get(), kWsaETimedOut);
    CloseSocket(pending);

    pending = CreateSocket(SocketKind::Tcp);
    Event terminate(Event::ManualReset);
    auto cancelled = std::async(std::launch::async, [&] {
        bool ok = Connect(pending, full.address, -1, &terminate);
        return ok ? 0 : LastSocketError();
    });
    terminate.Set();
    EXPECT_EQ(cancelled.get(), kWsaEIntr);
    CloseSocket(pending);
    CloseSocket(first);
}

// The blocking connect of a peer on this machine: made, refused, or ended by its bound when the peer's queue
// is full; the socket blocks until its events are registered.
TEST(Sockets, BlockingConnectIsMadeRefusedOrBounded)
{
    Listener open, full(0);
    SocketHandle first = CreateSocket(SocketKind::Tcp);
    ASSERT_TRUE(Connect(first, full.address, 5000));  // fills the queue: later connects stay pending
    const struct {
        const char* what;
        InetAddress to;
        std::int32_t error;
    } cases[] = {
        {"made", open.address, 0},
        {"refused", InetAddress{kLoopback, FreedPort()}, kWsaEConnRefused},
        {"queue full", full.address, kWsaETimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SocketHandle s = CreateSocket(SocketKind::Tcp, true);
        ASSERT_NE(s, kNoSocket);
        EXPECT_FALSE(fcntl(s, F_GETFL) & O_NONBLOCK);
        EXPECT_EQ(ConnectBlocking(s, c.to, 200), c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(LastSocketError(), c.error);
        }
        Window window([](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
        ASSERT_TRUE(AsyncSelect(s, window.Handle(), 1468, kFdRead | kFdClose));
        EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
        CloseSocket(s);
    }
    CloseSocket(first);
}

TEST(Sockets, SendAllGoesOnUntilEverythingIsOut)
{
    Listener l;
    SocketHandle client = CreateSocket(SocketKind::Tcp);
    ASSERT_TRUE(Connect(client, l.address, 5000));
    ASSERT_EQ(WaitReadable(l.socket, 5000), WaitResult::Ready);
    SocketHandle server = Accept(l.socket, nullptr);
    ASSERT_NE(server, kNoSocket);

    std::string data(8 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    auto received = std::async(std::launch::async, [&] {
        std::string got;
        std::string buffer(65536, '\0');
        while (got.size() < data.size()) {
            if (WaitReadable(server, 10000) != WaitResult::Ready) break;
            int n = Recv(server, buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0) break;
            got.append(buffer, 0, static_cast<std::size_t>(n));
        }
        return got;
    });
    int sent = 0;
    EXPECT_TRUE(SendAll(client, data.data(), static_cast<int>(data.size()), 60000, nullptr, &sent));
    EXPECT_EQ(sent, static_cast<int>(data.size()));
    EXPECT_TRUE(received.get() == data);

    // Nobody reads now: more than the socket buffers hold stops when it is cancelled, and says how far it got.
    data.resize(32 << 20);
    Event cancel(Event::ManualReset);
    auto stuck = std::async(std::launch::async, [&] {
        int part = 0;
        bool ok = SendAll(client, data.data(), static_cast<int>(data.size()), -1, &cancel, &part);
        return std::make_pair(ok ? 0 : LastSocketError(), part);
    });
    cancel.Set();
    auto [error, part] = stuck.get();
    EXPECT_EQ(error, kWsaEIntr);
    EXPECT_LT(part, static_cast<int>(data.size()));
    CloseSocket(server);
    CloseSocket(client);
}

TEST(Sockets, ReceiveWithNothingThereWouldBlock)
{
    Listener l;
    SocketHandle client = CreateSocket(SocketKind::Tcp);
    ASSERT_TRUE(Connect(client, l.address, 5000));
    char c;
    EXPECT_EQ(Recv(client, &c, 1), -1);
    EXPECT_EQ(LastSocketError(), kWsaEWouldBlock);
    CloseSocket(client);
}

TEST(Sockets, SecondListenerOnAPortIsRefused)
{
    Listener first;
    SocketHandle second = CreateSocket(SocketKind::Tcp);
    EXPECT_FALSE(Bind(second, first.address));
    EXPECT_EQ(LastSocketError(), kWsaEAddrInUse);
    CloseSocket(second);
}

TEST(Sockets, ListenerWaitEndsOnCancel)
{
    Listener l;
    Event terminate(Event::ManualReset);
    EXPECT_EQ(WaitReadable(l.socket, 0, &terminate), WaitResult::Timeout);
    std::thread setter([&] { terminate.Set(); });
    EXPECT_EQ(WaitReadable(l.socket, -1, &terminate), WaitResult::Cancelled);
    setter.join();
}

TEST(Sockets, DatagramsTravelWithTheirSender)
{
    SocketHandle a = CreateSocket(SocketKind::Udp), b = CreateSocket(SocketKind::Udp);
    ASSERT_TRUE(Bind(a, InetAddress{kLoopback, 0}));
    ASSERT_TRUE(Bind(b, InetAddress{kLoopback, 0}));
    InetAddress aAddress, bAddress, from;
    LocalAddress(a, aAddress);
    LocalAddress(b, bAddress);
    EXPECT_TRUE(SetBroadcast(a, true));
    ASSERT_EQ(SendTo(a, "ping", 4, bAddress), 4);
    ASSERT_EQ(WaitReadable(b, 5000), WaitResult::Ready);
    char buffer[16];
    ASSERT_EQ(RecvFrom(b, buffer, sizeof buffer, &from), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(from.ip, kLoopback);
    EXPECT_EQ(from.port, aAddress.port);
    CloseSocket(a);
    CloseSocket(b);
}

TEST(Sockets, AddressTexts)
{
    std::uint32_t ip = 0;
    EXPECT_TRUE(ParseAddress("10.1.2.250", ip));
    EXPECT_EQ(ip, 0x0A0102FAu);
    EXPECT_EQ(AddressText(ip), "10.1.2.250");
    for (const char* bad : {"", "10.1.2", "10.1.2.256", "host", "1.2.3.4 "}) EXPECT_FALSE(ParseAddress(bad, ip)) << bad;
}

TEST(Sockets, ErrnoValuesMapToWindowsSocketsCodes)
{
    struct Case {
        int error;
        std::int32_t code;
    } cases[] = {
        {0, 0},
        {EINTR, 10004},
        {EAGAIN, 10035},
        {EINPROGRESS, 10036},
        {ENOTSOCK, 10038},
        {EADDRINUSE, 10048},
        {ENETUNREACH, 10051},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ENOTCONN, 10057},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065},
        {ENOENT, ENOENT},
    };
    for (const Case& c : cases) EXPECT_EQ(SocketErrorFromErrno(c.error), c.code) << c.error;
}
