// Socket events as window messages, over real loopback connections.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Messages.h"
#include "platform/Sockets.h"
#include "platform/Thread.h"
#include "support/Pump.h"

using namespace plat;

namespace {

constexpr std::uint32_t kSocketMessage = kWmUser + 444;
constexpr std::int32_t kAll = kFdRead | kFdWrite | kFdClose;

struct SocketEvent {
    int socket;
    std::int32_t event;
    std::int32_t error;
    std::uint32_t thread;
};

class AsyncSelectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_ = std::make_unique<Window>([this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
            if (m == kSocketMessage) {
                std::lock_guard<std::mutex> g(lock_);
                events_.push_back(SocketEvent{static_cast<int>(w), static_cast<std::int32_t>(l & 0xFFFF),
                                              static_cast<std::int32_t>((l >> 16) & 0xFFFF), CurrentThreadId()});
            }
            return 0;
        });
        listener_ = CreateSocket(SocketKind::Tcp);
        ASSERT_NE(listener_, kNoSocket);
        ASSERT_TRUE(Bind(listener_, InetAddress{kLoopback, 0}));
        ASSERT_TRUE(Listen(listener_, 5));
        ASSERT_TRUE(LocalAddress(listener_, address_));
        Connected(client_, server_);
    }

    void TearDown() override
    {
        for (int s : {client_, server_, listener_}) {
            if (s != kNoSocket) CloseSocket(s);
        }
        window_.reset();
    }

    void Connected(SocketHandle& client, SocketHandle& server)
    {
        client = CreateSocket(SocketKind::Tcp);
        ASSERT_TRUE(Connect(client, address_, 5000));
        ASSERT_EQ(WaitReadable(listener_, 5000), WaitResult::Ready);
        server = Accept(listener_, nullptr);
        ASSERT_NE(server, kNoSocket);
    }

    bool Register(SocketHandle s, std::int32_t events = kAll)
    {
        return AsyncSelect(s, window_->Handle(), kSocketMessage, events);
    }

    std::vector<std::int32_t> Seen(int socket)
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::int32_t> out;
        for (const SocketEvent& e : events_) {
            if (e.socket == socket) out.push_back(e.event);
        }
        return out;
    }

    std::vector<SocketEvent> All()
    {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }

    bool PumpUntilSeen(int socket, std::size_t count)
    {
        return PumpUntil([&] { return Seen(socket).size() >= count; });
    }

    void SendText(SocketHandle s, const std::string& text)
    {
        ASSERT_EQ(Send(s, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    }

    std::string Receive(SocketHandle s, int max)
    {
        std::string buffer(static_cast<std::size_t>(max), '\0');
        int n = Recv(s, buffer.data(), max);
        return n > 0 ? buffer.substr(0, static_cast<std::size_t>(n)) : "";
    }

    std::unique_ptr<Window> window_;
    SocketHandle listener_ = kNoSocket, client_ = kNoSocket, server_ = kNoSocket;
    InetAddress address_;
    std::mutex lock_;
    std::vector<SocketEvent> events_;
};

using Events = std::vector<std::int32_t>;

std::int64_t ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

TEST_F(AsyncSelectTest, OneWriteWhenAConnectedSocketIsRegistered)
{
    ASSERT_TRUE(Register(server_));
    ASSERT_TRUE(PumpUntilSeen(server_, 1));
    PumpFor(50);
    EXPECT_EQ(Seen(server_), (Events{kFdWrite}));
    SendText(server_, "fits at once");  // a send that did not block arms nothing
    PumpFor(50);
    EXPECT_EQ(Seen(server_), (Events{kFdWrite}));
}

TEST_F(AsyncSelectTest, ReadIsReArmedByRecv)
{
    ASSERT_TRUE(Register(server_, kFdRead | kFdClose));
    SendText(client_, "hello");
    ASSERT_TRUE(PumpUntilSeen(server_, 1));
    SendText(client_, "world");
    PumpFor(50);
    EXPECT_EQ(Seen(server_), (Events{kFdRead}));  // not again until read

    EXPECT_EQ(Receive(server_, 3), "hel");
    ASSERT_TRUE(PumpUntilSeen(server_, 2));  // data is left: another one
    std::string rest;
    ASSERT_TRUE(PumpUntil([&] {
        rest += Receive(server_, 100);
        return rest.size() >= 7;
    }));
    EXPECT_EQ(rest, "loworld");
    PumpFor(50);
    for (std::int32_t e : Seen(server_)) EXPECT_EQ(e, kFdRead);
    const std::size_t reads = Seen(server_).size();
    PumpFor(50);
    EXPECT_EQ(Seen(server_).size(), reads);  // drained: nothing more
}

// What a socket reports becomes a message when the thread looks at its sockets: a wait (one that spins
// before it sleeps too) or PeekAndDispatch; DispatchQueued takes only what the queue already holds.
TEST_F(AsyncSelectTest, SocketEventsAreQueuedWhenTheThreadLooksAtItsSockets)
{
    ASSERT_TRUE(Register(server_, kFdRead | kFdClose));
    SendText(client_, "hello");
    ASSERT_EQ(WaitReadable(server_, 5000), WaitResult::Ready);
    EXPECT_FALSE(DispatchQueued());
    EXPECT_EQ(Seen(server_), Events{});
    EXPECT_EQ(MsgWait({}, 5000, 600'000'000), 0);  // the spin asked for is longer than the test may last
    EXPECT_TRUE(DispatchQueued());
    EXPECT_FALSE(DispatchQueued());
    EXPECT_EQ(Seen(server_), (Events{kFdRead}));
    EXPECT_EQ(Receive(server_, 100), "hello");
    SendText(client_, "again");
    ASSERT_EQ(WaitReadable(server_, 5000), WaitResult::Ready);
    EXPECT_TRUE(PeekAndDispatch());
    EXPECT_EQ(Seen(server_), (Events{kFdRead, kFdRead}));
}

TEST_F(AsyncSelectTest, WriteComesAgainOnlyAfterASendThatWouldBlock)
{
    ASSERT_TRUE(Register(server_));
    ASSERT_TRUE(PumpUntilSeen(server_, 1));
    std::string chunk(65536, 'x');
    long queued = 0;
    for (;;) {
        int n = Send(server_, chunk.data(), static_cast<int>(chunk.size()));
        if (n < 0) {
            ASSERT_EQ(LastSocketError(), kWsaEWouldBlock);
            break;
        }
        queued += n;
    }
    PumpFor(50);
    EXPECT_EQ(Seen(server_), (Events{kFdWrite}));  // still full
    long drained = 0;
    std::string buffer(65536, '\0');
    while (drained < queued) {
        ASSERT_EQ(WaitReadable(client_, 5000), WaitResult::Ready);
        int n = Recv(client_, buffer.data(), static_cast<int>(buffer.size()));
        ASSERT_GT(n, 0);
        drained += n;
    }
    ASSERT_TRUE(PumpUntilSeen(server_, 2));
    PumpFor(50);
    EXPECT_EQ(Seen(server_), (Events{kFdWrite, kFdWrite}));
}

TEST_F(AsyncSelectTest, CloseComesOnlyAfterTheDataIsRead)
{
    ASSERT_TRUE(Register(server_, kFdRead | kFdClose));
    SendText(client_, "abc");
    ASSERT_TRUE(CloseSocket(client_));
    client_ = kNoSocket;
    ASSERT_TRUE(PumpUntilSeen(server_, 1));
    PumpFor(50);
    EXPECT_EQ(Seen(server_), (Events{kFdRead}));
    EXPECT_EQ(Receive(server_, 100), "abc");
    ASSERT_TRUE(PumpUntilSeen(server_, 2));
    PumpFor(50);
    EXPECT_EQ(Seen(server_), (Events{kFdRead, kFdClose}));
    EXPECT_EQ(All().back().error, 0);
}

TEST_F(AsyncSelectTest, ResetGivesCloseWithTheErrorCode)
{
    ASSERT_TRUE(Register(server_, kFdRead | kFdClose));
    linger hard{1, 0};
    ASSERT_EQ(setsockopt(client_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    ASSERT_TRUE(CloseSocket(client_));
    client_ = kNoSocket;
    ASSERT_TRUE(PumpUntilSeen(server_, 1));
    PumpFor(50);
    EXPECT_EQ(Seen(server_), (Events{kFdClose}));
    EXPECT_EQ(All().back().error, kWsaEConnReset);
}

TEST_F(AsyncSelectTest, ClosingDropsQueuedEventsEvenWhenTheNumberComesBack)
{
    ASSERT_TRUE(Register(server_, kFdRead | kFdClose));
    SendText(client_, "old");
    ASSERT_EQ(MsgWait({}, 5000), 0);  // the read event is queued, not yet dispatched
    const int number = server_;
    ASSERT_TRUE(CloseSocket(server_));
    server_ = kNoSocket;

    // The lowest free number comes back, unless something else took it first: then try a few more.
    std::vector<SocketHandle> others;
    SocketHandle again = CreateSocket(SocketKind::Tcp);
    while (again != number && others.size() < 64) {
        others.push_back(again);
        again = CreateSocket(SocketKind::Tcp);
    }
    for (SocketHandle s : others) CloseSocket(s);
    ASSERT_EQ(again, number) << "the system did not hand out the same number";
    ASSERT_TRUE(Connect(again, address_, 5000));
    ASSERT_TRUE(Register(again));
    ASSERT_TRUE(PumpUntilSeen(number, 1));
    PumpFor(50);
    EXPECT_EQ(Seen(number), (Events{kFdWrite}));  // the new socket's own event only
    CloseSocket(again);
}

TEST_F(AsyncSelectTest, UnregisteringDropsQueuedEvents)
{
    ASSERT_TRUE(Register(server_, kFdRead | kFdClose));
    SendText(client_, "data");
    ASSERT_EQ(MsgWait({}, 5000), 0);
    ASSERT_TRUE(Register(server_, 0));
    PumpFor(50);
    EXPECT_TRUE(Seen(server_).empty());
    ASSERT_TRUE(Register(server_, kFdRead | kFdClose));  // the data is still there: announced anew
    ASSERT_TRUE(PumpUntilSeen(server_, 1));
    EXPECT_EQ(Seen(server_), (Events{kFdRead}));
}

TEST_F(AsyncSelectTest, DestroyedWindowTakesItsRegistrationsAlong)
{
    ASSERT_TRUE(Register(server_, kFdRead | kFdClose));
    SendText(client_, "data");
    ASSERT_EQ(MsgWait({}, 5000), 0);
    window_.reset();
    EXPECT_EQ(PumpFor(50), 0);
    EXPECT_TRUE(Seen(server_).empty());
}

TEST_F(AsyncSelectTest, RegistrationFromAnotherThreadReachesTheOwnersWait)
{
    const Hwnd window = window_->Handle();
    std::thread other([&] { AsyncSelect(server_, window, kSocketMessage, kAll); });
    EXPECT_EQ(MsgWait({}, 10000), 0);
    other.join();
    ASSERT_TRUE(PumpUntilSeen(server_, 1));
    auto all = All();
    EXPECT_EQ(all.front().event, kFdWrite);
    EXPECT_EQ(all.front().thread, CurrentThreadId());
}

TEST_F(AsyncSelectTest, ConnectCompletionGivesOneWriteAndARefusalACloseWithItsCode)
{
    SocketHandle pending = CreateSocket(SocketKind::Tcp);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoopback);
    to.sin_port = htons(address_.port);
    int rc = connect(pending, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
    ASSERT_TRUE(Register(pending));
    ASSERT_TRUE(PumpUntilSeen(pending, 1));
    PumpFor(50);
    EXPECT_EQ(Seen(pending), (Events{kFdWrite}));
    CloseSocket(pending);
    {
        std::lock_guard<std::mutex> g(lock_);
        events_.clear();  // the next socket may well get the same number
    }

    // A port where nothing listens: bound once, then freed.
    SocketHandle probe = CreateSocket(SocketKind::Tcp);
    InetAddress freed;
    ASSERT_TRUE(Bind(probe, InetAddress{kLoopback, 0}));
    ASSERT_TRUE(LocalAddress(probe, freed));
    CloseSocket(probe);
    SocketHandle refused = CreateSocket(SocketKind::Tcp);
    to.sin_port = htons(freed.port);
    rc = connect(refused, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (rc != 0 && errno == EINPROGRESS) {
        ASSERT_TRUE(Register(refused));
        ASSERT_TRUE(PumpUntilSeen(refused, 1));
        EXPECT_EQ(Seen(refused), (Events{kFdClose}));
        EXPECT_EQ(All().back().error, kWsaEConnRefused);
    }
    CloseSocket(refused);
}

TEST_F(AsyncSelectTest, PendingButDisabledConditionsCostNoTurns)
{
    ASSERT_TRUE(Register(server_, kFdRead | kFdClose));
    SendText(client_, "unread");
    linger hard{1, 0};
    ASSERT_TRUE(PumpUntilSeen(server_, 1));
    // Data unread and the peer gone hard: every condition of the socket is now pending but held back.
    ASSERT_EQ(setsockopt(client_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    ASSERT_TRUE(CloseSocket(client_));
    client_ = kNoSocket;
    const std::int64_t before = ThreadCpuNs();
    EXPECT_EQ(MsgWait({}, 200), kWaitTimeout);
    EXPECT_LT(ThreadCpuNs() - before, 50000000) << "the wait turned instead of sleeping";
    EXPECT_EQ(Seen(server_), (Events{kFdRead}));
}
