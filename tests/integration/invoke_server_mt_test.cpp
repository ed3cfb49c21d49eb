// The invoke server over real loopback sockets: what the callback receives, the echo, the framing rules,
// the fallback port, recycling of the one connection, and stopping while serving.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "invoke/InvokeClient.h"
#include "platform/OperatorNotices.h"
#include "service/InvokeServerThread.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/Pump.h"

namespace {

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
    void Start(std::vector<std::uint16_t> ports)
    {
        server = std::make_unique<ZInvokeServerThread>(
            "IServer", [this](const ZVuqApiBuf& r) { controller.Receive(r); }, &notices, InvokeServerProfile(ports));
        server->Resume();
        ASSERT_TRUE(server->WaitForStartup());
    }
    void StartListening()
    {
        Start({FreeLoopbackPort(), FreeLoopbackPort()});
        ASSERT_TRUE(WaitUntil([this] { return server->ListeningPort() != 0; }, 20000));
        port = server->ListeningPort();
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
    plat::RecordedNotices notices;
    std::unique_ptr<ZInvokeServerThread> server;
    std::uint16_t port = 0;
};

// Waits until the socket has something to read or is closed.
bool Readable(int fd, int timeoutMs = 20000)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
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

TEST_F(InvokeServerTest, NoPortLeftIsToldAndTheListenerHalts)
{
    LoopbackPeer first([](int) {}), second([](int) {});
    ASSERT_TRUE(first.Listening() && second.Listening());
    Start({first.Port(), second.Port()});
    ASSERT_TRUE(WaitUntil([this] { return server->GetState() == XThreadState::Halted; }, 20000));
    ASSERT_EQ(notices.shown.size(), 1u);
    EXPECT_EQ(notices.shown[0].text, "Failure:  No listen ports available.  Tried 9187 and 30913");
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

}  // namespace
