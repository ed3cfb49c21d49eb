// The invoke server over real loopback sockets: what the callback receives, the echo, the framing rules,
// the fallback port, recycling of the one connection, and stopping while serving.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "invoke/InvokeClient.h"
#include "core/ConnectionBurst.h"
#include "core/Format.h"
#include "service/links/InvokeServerThread.h"
#include "support/ForeignFlood.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/Pump.h"
#include "support/RecordedNotices.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"

namespace {

std::string Copies(const std::string& bytes, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += bytes;
    return out;
}

// Connects with a receive buffer of a few kilobytes and small segments (which keep the server's send
// buffer small too), so that a client that reads nothing soon fills what the server can send; -1 on failure.
int ConnectWithSmallWindow(std::uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int size = 4096, segment = 536;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Records what the callback receives; a test may hold the callback back.
class Controller {
public:
    void Receive(const ZVuqApiBuf& record)
    {
        std::unique_lock<std::mutex> g(lock_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(g, [this] { return !hold_; });
        records_.push_back(record);
        changed_.notify_all();
    }
    std::vector<ZVuqApiBuf> Records()
    {
        std::lock_guard<std::mutex> g(lock_);
        return records_;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> g(lock_);
        return records_.size();
    }
    bool WaitCount(std::size_t n)
    {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(20), [&] { return records_.size() >= n; });
    }
    void Hold(bool on)
    {
        std::lock_guard<std::mutex> g(lock_);
        hold_ = on;
        entered_ = false;
        changed_.notify_all();
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(20), [&] { return entered_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<ZVuqApiBuf> records_;
    bool hold_ = false;
    bool entered_ = false;
};

class InvokeServerTest : public ::testing::Test {
protected:
    void Start(std::vector<std::uint16_t> ports, XPipeServerProfile profile = InvokeServerProfile())
    {
        profile.Ports = std::move(ports);
        server = std::make_unique<ZInvokeServerThread>(
            "IServer", [this](const ZVuqApiBuf& r) { controller.Receive(r); }, &notices, std::move(profile));
        server->Resume();
        ASSERT_TRUE(server->WaitForStartup());
    }
    void StartListening(XPipeServerProfile profile = InvokeServerProfile())
    {
        Start({FreeLoopbackPort(), FreeLoopbackPort()}, std::move(profile));
        ASSERT_TRUE(WaitUntil([this] { return server->ListeningPort() != 0; }, 20000));
        port = server->ListeningPort();
    }
    // A client with a small window that sends lots of copies of request, each once the last has been
    // taken (or after a second), and reads nothing, until the log shows line (the server reads on while
    // its echo would block); its socket, or -1 when the line has not come within a minute. Counted from
    // what the callback had taken before, so that an earlier client's requests do not hurry it on.
    int ClientThatReadsNothing(const std::string& request, const std::string& line, std::size_t lotSize = 100)
    {
        int fd = ConnectWithSmallWindow(port);
        const std::string lot = Copies(request, lotSize);
        const std::size_t before = controller.Count();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (std::size_t sent = lotSize; fd >= 0 && !log.Contains(line) && std::chrono::steady_clock::now() < giveUp;
             sent += lotSize) {
            if (!LoopbackPeer::WriteAll(fd, lot)) break;
            WaitUntil([&] { return controller.Count() >= before + sent; }, 1000);
        }
        if (fd >= 0 && !log.Contains(line)) {
            close(fd);
            fd = -1;
        }
        return fd;
    }
    void TearDown() override
    {
        if (server) {
            server->Terminate();
            server->WaitFor();
        }
    }
    bool LogShows(const std::string& fragment)
    {
        return WaitUntil([&] { return log.Contains(fragment); }, 20000);
    }

    LogCapture log;
    Controller controller;
    RecordedNotices notices;
    std::unique_ptr<ZInvokeServerThread> server;
    std::uint16_t port = 0;
};

int LinesStartingWith(LogCapture& log, const std::string& start)
{
    int n = 0;
    for (const std::string& text : log.Texts()) n += text.rfind(start, 0) == 0;
    return n;
}

// Waits until the socket has something to read or is closed.
bool Readable(int fd, int timeoutMs = 20000)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

// Sends what the socket takes of bytes, carrying on from offset (kept across calls, so frames stay whole),
// after waiting up to timeoutMs for room; false once the connection is gone.
bool SendSome(int fd, const std::string& bytes, std::size_t& offset, int timeoutMs)
{
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, timeoutMs) < 0) return false;
    if (p.revents & (POLLERR | POLLHUP)) return false;
    if (!(p.revents & POLLOUT)) return true;
    const ssize_t n = send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    offset = (offset + static_cast<std::size_t>(n)) % bytes.size();
    return true;
}

TEST_F(InvokeServerTest, RequestReachesTheCallbackAndComesBack)
{
    StartListening();
    ZInvokeClient client;
    EXPECT_EQ(client.InvokeVuq(1234567, 1, port), 0);
    ASSERT_EQ(controller.Count(), 1u);
    ZVuqApiBuf r = controller.Records()[0];
    EXPECT_EQ(std::string(r.ApiSignature), "$");
    EXPECT_EQ(std::string(r.ApiFormat), "0");
    EXPECT_EQ(std::string(r.FunctionCode), "CC");
    EXPECT_EQ(std::string(r.RequestorReference), "000001234567");
    EXPECT_EQ(r.HeaderNumber2, 1);

    int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    const std::string request = BuildInvokeRequest(-5, 7);
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, request));
    EXPECT_EQ(LoopbackPeer::ReadExactly(fd, 49), request);
    close(fd);
    EXPECT_TRUE(LogShows("Pipe#1 Connection Closed Gracefully"));
}

TEST_F(InvokeServerTest, FramingOfWhatArrives)
{
    StartListening();
    const std::string a = BuildInvokeRequest(1, 10), b = BuildInvokeRequest(2, 20);
    int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);

    // Two requests in one write: both in order, both echoed.
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, a + b));
    EXPECT_EQ(LoopbackPeer::ReadExactly(fd, 98), a + b);

    // A request split before its trailer: nothing until the trailer arrives.
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, a.substr(0, 48)));
    ASSERT_TRUE(LogShows("48 new bytes received (48 Total) from Vuq Trigger DLL"));
    EXPECT_EQ(controller.Count(), 2u);
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, a.substr(48)));
    EXPECT_EQ(LoopbackPeer::ReadExactly(fd, 49), a);

    // Bytes before STX are dropped; the frame after them comes back alone.
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, "junk" + b));
    EXPECT_EQ(LoopbackPeer::ReadExactly(fd, 49), b);

    // A frame whose second byte is not "$" empties the stream and is not echoed.
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, std::string("\x02X0CC\x03\xAB")));
    ASSERT_TRUE(LogShows("Second char is not $"));
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, a));
    EXPECT_EQ(LoopbackPeer::ReadExactly(fd, 49), a);
    close(fd);

    std::vector<ZVuqApiBuf> records = controller.Records();
    ASSERT_EQ(records.size(), 5u);
    const std::int32_t flags[] = {10, 20, 10, 20, 10};
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].HeaderNumber2, flags[i]) << i;
}

TEST_F(InvokeServerTest, EchoWaitsForTheCallback)
{
    StartListening();
    controller.Hold(true);
    int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    const std::string request = BuildInvokeRequest(42, 0);
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, request));
    ASSERT_TRUE(controller.WaitEntered());
    char c;
    EXPECT_EQ(recv(fd, &c, 1, MSG_DONTWAIT), -1);  // nothing while the callback holds the request
    controller.Hold(false);
    EXPECT_EQ(LoopbackPeer::ReadExactly(fd, 49), request);
    close(fd);
}

TEST_F(InvokeServerTest, LastRequestBeforeTheCloseIsTaken)
{
    StartListening();
    int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    // (A connection closed before it is taken is refused: its socket has no account left to judge.)
    ASSERT_TRUE(LogShows("Connected to 127.0.0.1"));
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, BuildInvokeRequest(9, 9)));
    close(fd);
    EXPECT_TRUE(controller.WaitCount(1));
}

TEST_F(InvokeServerTest, SecondPortWhenTheFirstIsTaken)
{
    LoopbackPeer other([](int) {});
    ASSERT_TRUE(other.Listening());
    const std::uint16_t second = FreeLoopbackPort();
    Start({other.Port(), second});
    ASSERT_TRUE(WaitUntil([this] { return server->ListeningPort() != 0; }, 20000));
    EXPECT_EQ(server->ListeningPort(), second);
    EXPECT_TRUE(log.Contains("ListenSocket: bind() failed "));
    ZInvokeClient client;
    EXPECT_EQ(client.InvokeVuq(3, 0, second), 0);
}

// Another program may hold both ports before the service starts: it is told once, and the ports are tried
// again until one is free, which is then served.
TEST_F(InvokeServerTest, NoPortLeftIsToldOnceAndServedOnceOneIsFree)
{
    auto first = std::make_unique<LoopbackPeer>([](int) {});
    LoopbackPeer second([](int) {});
    ASSERT_TRUE(first->Listening() && second.Listening());
    const std::uint16_t freed = first->Port();
    Start({first->Port(), second.Port()});
    ASSERT_TRUE(LogShows("Failure:  No listen ports available.  Tried 9187 and 30913"));
    const std::size_t lines = log.Texts().size();
    first.reset();
    ASSERT_TRUE(WaitUntil([this] { return server->ListeningPort() != 0; }, 60000));
    EXPECT_EQ(server->ListeningPort(), freed);
    ZInvokeClient client;
    EXPECT_EQ(client.InvokeVuq(3, 0, freed), 0);
    ASSERT_EQ(notices.shown.size(), 1u);
    EXPECT_EQ(notices.shown[0].text, "Failure:  No listen ports available.  Tried 9187 and 30913");
    EXPECT_EQ(log.CountLines("Failure:  No listen ports available.  Tried 9187 and 30913"), 1);
    // The retries wrote nothing until one listened (its lines, then those of the call).
    EXPECT_TRUE(log.Contains(Format("Listening Port %d:", freed)));
    EXPECT_LT(log.Texts().size(), lines + 40);
}

TEST_F(InvokeServerTest, NewConnectionReplacesTheOneBeingServed)
{
    StartListening();
    // A client that connects and sends nothing holds the one connection ...
    int silent = ConnectLoopback(port);
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(LogShows("Connected to 127.0.0.1"));
    // ... until the next caller comes: it is dropped and the caller served.
    ZInvokeClient client;
    EXPECT_EQ(client.InvokeVuq(77, 0, port), 0);
    EXPECT_TRUE(log.Contains("Recycling - Disconnect \"Pipe\""));
    EXPECT_TRUE(log.Contains("DisconnectNow:  re-connection in progress"));
    ASSERT_TRUE(Readable(silent));
    EXPECT_EQ(LoopbackPeer::ReadSome(silent), "");
    close(silent);
}

TEST_F(InvokeServerTest, StopWhileServing)
{
    StartListening();
    int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    const std::string request = BuildInvokeRequest(5, 5);
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, request));
    EXPECT_EQ(LoopbackPeer::ReadExactly(fd, 49), request);
    server->Terminate();
    server->WaitFor();
    // The pipe went with the listener: the connection is closed and nothing more reaches the callback.
    ASSERT_TRUE(Readable(fd));
    EXPECT_EQ(LoopbackPeer::ReadSome(fd), "");
    LoopbackPeer::WriteAll(fd, request);
    close(fd);
    EXPECT_EQ(controller.Count(), 1u);
    EXPECT_EQ(ConnectLoopback(port), -1);
    server.reset();
}

TEST_F(InvokeServerTest, ManyCallsInARowAndSideBySide)
{
    StartListening();
    constexpr int kSequential = 2000;
    int answered = 0;
    for (int i = 0; i < kSequential; ++i) {
        ZInvokeClient client;
        answered += client.InvokeVuq(i, 0, port) == 0;
    }
    EXPECT_EQ(answered, kSequential);
    EXPECT_EQ(controller.Count(), static_cast<std::size_t>(kSequential));

    // Side by side, one caller's connection may be dropped for the next one's: each call still ends
    // with 0 or -1, and the server goes on serving.
    constexpr int kThreads = 4, kCalls = 100;
    std::atomic<int> results{0}, zeros{0};
    std::vector<std::thread> callers;
    XInvokeTimeouts timeouts;
    timeouts.ReplyMs = 2000;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                ZInvokeClient client(timeouts);
                std::int32_t r = client.InvokeVuq(t, i, port);
                if (r == 0 || r == -1) ++results;
                if (r == 0) ++zeros;
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(results.load(), kThreads * kCalls);
    EXPECT_GE(controller.Count(), static_cast<std::size_t>(kSequential + zeros.load()));
    ZInvokeClient last;
    EXPECT_EQ(last.InvokeVuq(1, 1, port), 0);
}

const char* const kWouldBlock = "send() WOULDBLOCK pause and retransmit";

// A client that sends requests and never reads what comes back: the echoes fill its receive window and
// the server's send would block. Normal calls must still be answered, each within a second.
TEST_F(InvokeServerTest, ClientThatNeverReadsHoldsNoOneUp)
{
    StartListening();
    const std::string request = BuildInvokeRequest(66, 0);
    int greedy = ClientThatReadsNothing(request, kWouldBlock);
    ASSERT_GE(greedy, 0);

    // It goes on sending, its socket open, while the calls come.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::string lot = Copies(request, 100);
        std::size_t offset = 0;
        while (!stop.load() && SendSome(greedy, lot, offset, 5)) {
        }
    });
    XInvokeTimeouts timeouts;
    timeouts.ReplyMs = 1000;
    for (int i = 0; i < 5; ++i) {
        ZInvokeClient client(timeouts);
        EXPECT_EQ(client.InvokeVuq(1000 + i, 0, port), 0) << i;
    }
    stop.store(true);
    writer.join();
    close(greedy);
}

// The connection of a client that reads slowly is dropped for a newer one only after the echo of every
// request already taken has gone out to it; what it sent that was not taken yet goes with it.
TEST_F(InvokeServerTest, EchoesOfTakenRequestsGoOutBeforeTheDrop)
{
    StartListening();
    const std::string request = BuildInvokeRequest(67, 0);
    int slow = ClientThatReadsNothing(request, kWouldBlock);
    ASSERT_GE(slow, 0);
    int next = ConnectLoopback(port);
    ASSERT_GE(next, 0);
    const std::string echoes = LoopbackPeer::ReadToEnd(slow);
    ASSERT_TRUE(LogShows("DisconnectNow:  re-connection in progress"));
    const std::string expected = Copies(request, controller.Count());
    EXPECT_EQ(echoes.size(), expected.size());
    EXPECT_TRUE(echoes == expected);
    close(next);
    close(slow);
}

// A send step gives up on a peer that reads nothing: after the stall time without a byte taken, or at
// once when its queue has passed the limit. The queue is discarded, and the connection kept.
TEST_F(InvokeServerTest, SendStepGivesUpOnAPeerThatReadsNothing)
{
    struct Case {
        const char* name;
        std::uint16_t stallMs;
        std::size_t limit;
        std::size_t lot;  // requests sent at a time: a large lot leaves a long queue when the send blocks
        std::string line;
    };
    // (Should the queue be short when the send first blocks, the stall ends that step, and what was
    // read meanwhile makes the next queue long.)
    const Case cases[] = {
        {"time without progress", 300, 1024 * 1024, 100, "send() WOULDBLOCK and the peer takes nothing: given up"},
        {"queue limit", 1000, 2000, 2000, "send() WOULDBLOCK with "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XPipeServerProfile profile = InvokeServerProfile();
        profile.SendStallMs = c.stallMs;
        profile.TxQueueLimit = c.limit;
        StartListening(profile);
        const std::string request = BuildInvokeRequest(68, 0);
        int greedy = ClientThatReadsNothing(request, c.line, c.lot);
        ASSERT_GE(greedy, 0);
        EXPECT_TRUE(LogShows(" bytes discarded"));
        // Still served: what it sends goes on reaching the callback.
        const std::size_t taken = controller.Count();
        ASSERT_TRUE(LoopbackPeer::WriteAll(greedy, request));
        EXPECT_TRUE(controller.WaitCount(taken + 1));
        close(greedy);
        server->Terminate();
        server->WaitFor();
        server.reset();
    }
}

// An allowed process may connect in a loop: past the first connections of the burst, the lines about each
// connection are only counted, and one line tells the count. (One that closes before it is taken is refused,
// and counted the same way.)
TEST_F(InvokeServerTest, AFloodOfConnectionsWritesOneCountedLine)
{
    StartListening();
    constexpr int kConnections = 100;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // Served after all of them, so they have all been taken once it is answered.
    ZInvokeClient client;
    EXPECT_EQ(client.InvokeVuq(5, 0, port), 0);
    EXPECT_EQ(controller.Count(), 1u);
    server->Terminate();
    server->WaitFor();

    const int logged = ZConnectionBurst::kLoggedConnections;
    EXPECT_EQ(log.CountLines("Connecting \"Pipe\"") + LinesStartingWith(log, "Refused 127.0.0.1:"), logged);
    int counted = 0;
    for (const std::string& text : log.Texts()) {
        if (text.find(" not logged one by one (") == std::string::npos) continue;
        ++counted;
        EXPECT_EQ(text.rfind(std::to_string(kConnections + 1 - logged) + " more connections in ", 0), 0u) << text;
        EXPECT_EQ(text.find("(0 lines dropped)"), std::string::npos) << text;
    }
    EXPECT_EQ(counted, 1);
    // The first connections' lines (a score each at most), the call's record, the server's start and stop:
    // a connection logged line by line costs ten lines or so.
    EXPECT_LT(log.Texts().size(), static_cast<std::size_t>(logged * 20 + 40));
}

// Many callers at once: connections are dropped for newer ones, yet a call returns 0 exactly when its
// request reached the callback.
TEST_F(InvokeServerTest, EveryAnsweredCallIsATakenRequestAndNoOther)
{
    StartListening();
    constexpr int kCallers = 200;
    std::atomic<int> zeros{0}, ended{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&, t] {
            ZInvokeClient client;
            const std::int32_t r = client.InvokeVuq(t, 0, port);
            if (r == 0) ++zeros;
            if (r == 0 || r == -1) ++ended;
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(ended.load(), kCallers);
    // A request still on its way to the callback would be counted late: the server is stopped first.
    server->Terminate();
    server->WaitFor();
    EXPECT_EQ(controller.Count(), static_cast<std::size_t>(zeros.load()));
    EXPECT_GT(zeros.load(), 0);
}

// ----- who may start a transaction -----

TEST(InvokePeers, RootTheOperatorAndTheSettingsAccounts)
{
    TempDir dir;
    const std::string seat = dir.Path() + "/seat0", none = dir.Path() + "/no-seat";
    TempDir::WriteFile(seat, "# This is private data. Do not parse.\nACTIVE=c2\nACTIVE_UID=1000\n");
    struct Case {
        const char* what;
        XInvokePeers peers;
        std::vector<std::uint32_t> allowed;
    };
    const Case cases[] = {
        {"nothing set, no seat: root alone", {{}, {}, none}, {0}},
        {"the seat's active user", {{}, {}, seat}, {0, 1000}},
        {"the seat's user rather than TrayAccounts", {{1001, 1002}, {}, seat}, {0, 1000}},
        {"TrayAccounts when the seat has no session", {{1001, 1002}, {}, none}, {0, 1001, 1002}},
        {"InvokeAccounts beside the seat's user", {{1001}, {2000, 2001}, seat}, {0, 1000, 2000, 2001}},
        {"InvokeAccounts beside TrayAccounts", {{1001}, {2000}, none}, {0, 1001, 2000}},
    };
    for (const Case& c : cases) EXPECT_EQ(AllowedInvokeAccounts(c.peers), c.allowed) << c.what;
}

TEST(InvokePeers, TheCheckTakesOnlyAnAllowedAccountsOpenConnection)
{
    TempDir dir;
    const std::string seat = dir.Path() + "/seat0";
    TempDir::WriteFile(seat, "ACTIVE_UID=1000\n");
    const TSockAddrIn peer{INADDR_LOOPBACK, 50000}, local{INADDR_LOOPBACK, kInvokePort};
    struct Case {
        const char* what;
        std::optional<plat::DiagSocket> socket;
        bool passes;
        const char* why;
    };
    const Case cases[] = {
        {"root", plat::DiagSocket{plat::kTcpEstablished, 0, 7}, true, ""},
        {"the operator", plat::DiagSocket{plat::kTcpEstablished, 1000, 7}, true, ""},
        {"an account of InvokeAccounts", plat::DiagSocket{plat::kTcpEstablished, 2000, 7}, true, ""},
        {"another account", plat::DiagSocket{plat::kTcpEstablished, 65534, 7}, false,
         "belongs to account 65534, which is not the operator's, root's or one of InvokeAccounts"},
        {"closed before it was taken", plat::DiagSocket{0x05, 0, 0}, false, "has ended"},
        {"no socket", std::nullopt, false, "unknown"},
    };
    for (const Case& c : cases) {
        const XPipeServerProfile profile = InvokeServerProfile(XInvokePeers{{}, {2000}, seat}, {kInvokePort},
                                                               [&](const TSockAddrIn&, const TSockAddrIn&) {
                                                                   return c.socket;
                                                               });
        std::string why;
        EXPECT_EQ(profile.AcceptPeer(peer, local, why), c.passes) << c.what;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    }
}

// Another account of the machine (no X access, not the operator) connects in a loop and sends a request of
// its own naming another window, while the caller's calls go on: each of its connections is closed unread,
// and every call of the caller is answered and reaches the controller, and only those.
TEST_F(InvokeServerTest, AnotherAccountsRequestsAndFloodReachNothing)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root to connect from another account");
    StartListening();
    ForeignFlood flood(port, 65534, 0, BuildInvokeRequest(0x0BADBAD, 0));
    ASSERT_TRUE(flood.Running());
    constexpr int kCalls = 20;
    int answered = 0;
    for (int i = 0; i < kCalls; ++i) {
        ZInvokeClient client;
        answered += client.InvokeVuq(4711 + i, 0, port) == 0;
    }
    EXPECT_EQ(answered, kCalls);
    server->Terminate();
    server->WaitFor();
    const std::vector<ZVuqApiBuf> records = controller.Records();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(std::string(records[i].RequestorReference), Format("%12.12d", 4711 + i));
}

}  // namespace
