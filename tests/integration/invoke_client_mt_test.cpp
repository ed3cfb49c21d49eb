// The invoke client against scripted loopback peers: the request bytes, what counts as an answer, and
// how each kind of failure ends the call.
#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/_VuqWinSockets.h"
#include "invoke/InvokeClient.h"
#include "support/LoopbackPeer.h"

namespace {

const std::string kBlanks(20, ' ');

std::string Request(const std::string& reference, const std::string& flags)
{
    return std::string("\x02$0CC") + reference + kBlanks + flags + "\x03\xAB";
}

struct RequestCase {
    std::int32_t handle, param;
    std::string bytes;
};

TEST(InvokeRequest, BytesOfTheRequest)
{
    const RequestCase cases[] = {
        // Seven digits after five zeros, and ten zeros as the header number.
        {1234567, 0, Request("000001234567", "0000000000")},
        {1234567, 1, Request("000001234567", "0000000001")},
        {0, 0, Request("000000000000", "0000000000")},
        // A negative value fills its field with "-" and its leading digits: the last digit does not fit.
        {-5, -1, Request("-00000000000", "-000000000")},
        {-1234567, -7, Request("-00000123456", "-000000000")},
        {INT_MAX, INT_MAX, Request("002147483647", "2147483647")},
        {INT_MIN, INT_MIN, Request("-00214748364", "-214748364")},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.handle);
        std::string bytes = BuildInvokeRequest(c.handle, c.param);
        EXPECT_EQ(bytes.size(), kInvokeRequestSize);
        EXPECT_EQ(bytes, c.bytes);
    }
}

XInvokeTimeouts Short(std::int32_t replyMs = 30000)
{
    XInvokeTimeouts t;
    t.WriteReadyMs = 4000;
    t.ReplyMs = replyMs;
    return t;
}

struct CallResult {
    std::int32_t result;
    XInvokeOutcome outcome;
};

CallResult Call(std::uint16_t port, XInvokeTimeouts timeouts = Short(), std::int32_t handle = 1234567,
                std::int32_t param = 0)
{
    ZInvokeClient client(timeouts);
    std::int32_t r = client.InvokeVuq(handle, param, port);
    return {r, client.Outcome()};
}

TEST(InvokeClient, EchoedRequestIsTheAnswer)
{
    std::vector<std::string> received;
    std::mutex lock;
    LoopbackPeer peer(EchoRequestScript(&received, &lock));
    ASSERT_TRUE(peer.Listening());
    CallResult r = Call(peer.Port(), Short(), 1234567, 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.outcome, XInvokeOutcome::kAnswered);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], BuildInvokeRequest(1234567, 1));
    // The start-up is released with the call.
    EXPECT_EQ(WinSockets(), nullptr);
}

// What the peer answers, and whether the call takes it: the peer closes after its answer, so an answer
// that is not a complete frame ends the call as a close.
struct AnswerCase {
    const char* name;
    std::vector<std::string> parts;  // written one by one, each waited for by the client separately
    std::int32_t result;
    XInvokeOutcome outcome;
};

TEST(InvokeClient, WhatCountsAsAnAnswer)
{
    const std::string echo = BuildInvokeRequest(1234567, 0);
    const AnswerCase cases[] = {
        {"the request returned", {echo}, 0, XInvokeOutcome::kAnswered},
        {"five-byte frame", {std::string("\x02$0\x03\x01", 5)}, 0, XInvokeOutcome::kAnswered},
        {"split before the trailer", {echo.substr(0, 48), echo.substr(48)}, 0, XInvokeOutcome::kAnswered},
        {"split in the text", {echo.substr(0, 10), echo.substr(10)}, 0, XInvokeOutcome::kAnswered},
        {"junk before STX", {"xyz\x7f" + echo}, 0, XInvokeOutcome::kAnswered},
        {"no trailer before the close", {echo.substr(0, 48)}, -1, XInvokeOutcome::kPeerClosed},
        {"second byte not $", {std::string("\x02X0\x03\xAB", 5)}, -1, XInvokeOutcome::kPeerClosed},
        {"third byte not a digit", {std::string("\x02$A\x03\xAB", 5)}, -1, XInvokeOutcome::kPeerClosed},
        {"nothing", {}, -1, XInvokeOutcome::kPeerClosed},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer([&c](int fd) {
            LoopbackPeer::ReadExactly(fd, 49);
            for (const std::string& part : c.parts) {
                LoopbackPeer::WriteAll(fd, part);
                // Let the part arrive on its own before the next one.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        ASSERT_TRUE(peer.Listening());
        // A reply time far beyond the test's own limits: a close must end the call at once.
        CallResult r = Call(peer.Port(), Short(600000));
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.outcome, c.outcome);
    }
}

TEST(InvokeClient, SilentPeerEndsAtTheReplyTime)
{
    LoopbackPeer peer([](int fd) {
        LoopbackPeer::ReadExactly(fd, 49);
        // Holds the connection until the client gives up and closes.
        LoopbackPeer::ReadToEnd(fd);
    });
    ASSERT_TRUE(peer.Listening());
    CallResult r = Call(peer.Port(), Short(300));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.outcome, XInvokeOutcome::kTimedOut);
}

TEST(InvokeClient, RefusedPortFailsAtTheConnect)
{
    CallResult r = Call(FreeLoopbackPort(), Short(600000));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.outcome, XInvokeOutcome::kRefused);
    EXPECT_EQ(WinSockets(), nullptr);
}

TEST(InvokeClient, CallsInARowAndSideBySide)
{
    std::vector<std::string> received;
    std::mutex lock;
    LoopbackPeer peer(EchoRequestScript(&received, &lock));
    ASSERT_TRUE(peer.Listening());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Call(peer.Port(), Short(), i, i).result, 0);

    constexpr int kThreads = 6, kCalls = 40;
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                if (Call(peer.Port(), Short(), t * 1000 + i, t).result == 0) ++answered;
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(answered.load(), kThreads * kCalls);
    EXPECT_EQ(static_cast<int>(received.size()), 3 + kThreads * kCalls);
    EXPECT_EQ(WinSockets(), nullptr);
}

}  // namespace
