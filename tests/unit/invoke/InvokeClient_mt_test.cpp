// The invoke client against scripted loopback peers: the request bytes, what counts as an answer, and
// how each kind of failure ends the call.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/_VuqWinSockets.h"
#include "invoke/InvokeClient.h"
#include "core/VuqContract.h"
#include "platform/Registry.h"
#include "support/LoopbackPeer.h"
#include "support/SkipOrFail.h"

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

// A listener of an account (a child that runs as it): it takes one connection, echoes what comes within
// a while and tells how many bytes it read.
class AccountListener {
public:
    explicit AccountListener(unsigned account)
    {
        int up[2], told[2];
        if (::pipe(up) != 0 || ::pipe(told) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            if (account != 0 && (::setgid(account) != 0 || ::setuid(account) != 0)) ::_exit(3);
            const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof a;
            if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0 ||
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) != 0)
                ::_exit(4);
            const std::uint16_t port = ntohs(a.sin_port);
            if (::write(up[1], &port, sizeof port) != sizeof port) ::_exit(5);
            const int fd = ::accept(listener, nullptr, nullptr);
            int total = 0;
            char buffer[256];
            for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 3000) == 1;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                total += static_cast<int>(n);
                (void)!::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
            (void)!::write(told[1], &total, sizeof total);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(told[1]);
        if (::read(up[0], &port, sizeof port) != sizeof port) port = 0;
        ::close(up[0]);
        told_ = told[0];
    }
    ~AccountListener()
    {
        if (told_ >= 0) ::close(told_);
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    // The bytes it read (-1 when it told nothing).
    int BytesRead()
    {
        int total = -1;
        if (::read(told_, &total, sizeof total) != sizeof total) total = -1;
        return total;
    }
    std::uint16_t port = 0;

private:
    pid_t child_ = -1;
    int told_ = -1;
};

// Another account may hold the port before the service (at boot, or while it restarts): the request goes
// only to a listener of the service's account (root, or the installation's ServiceAccount).
TEST(InvokeClient, SendsOnlyToAListenerOfTheServicesAccount)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root to listen as another account");
    char folder[] = "/tmp/invoke-root-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ::setenv("VUQ_ROOT", folder, 1);
    struct Case {
        const char* what;
        unsigned listener;
        std::optional<std::uint32_t> serviceAccount;  // the ServiceAccount value, none: not set
        std::int32_t result;
    };
    const Case cases[] = {
        {"root's, nothing set", 0, std::nullopt, 0},
        {"another account's, nothing set", 65534, std::nullopt, -1},
        {"root's, the service set to run as root", 0, 0u, 0},
        {"the service's own account", 65534, 65534u, 0},
        {"root's, the service set to run as another", 0, 65534u, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(std::string(folder) + "/etc");
        plat::FileRegistry registry(plat::RegistryFilePath(folder));
        if (c.serviceAccount) {
            ASSERT_TRUE(registry.WriteDword(kVuqRegistryKey, "ServiceAccount", *c.serviceAccount).Ok());
        }
        EXPECT_EQ(ServiceAccount(), c.serviceAccount.value_or(0));
        AccountListener listener(c.listener);
        ASSERT_NE(listener.port, 0);
        const CallResult r = Call(listener.port);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.outcome, c.result == 0 ? XInvokeOutcome::kAnswered : XInvokeOutcome::kNotTheService);
        // Refused: the listener got not one byte of the request.
        EXPECT_EQ(listener.BytesRead(), c.result == 0 ? static_cast<int>(kInvokeRequestSize) : 0);
    }
    ::unsetenv("VUQ_ROOT");
    std::filesystem::remove_all(folder);
}

}  // namespace
