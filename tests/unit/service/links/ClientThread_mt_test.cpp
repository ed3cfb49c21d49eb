// The gateway client thread against the gateway emulator over real loopback sockets, on the fake clock: the
// request frame byte for byte, the answers handed over, the failure reasons, the reuse of a connection for
// 10 s, a request replaced while the one before it waits, a thread told to end during each wait, and a
// gateway of another account of this machine, which is sent nothing unless the setting names its account.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/Format.h"
#include "service/links/ClientThread.h"
#include "support/ForeignGateway.h"
#include "support/GatewayLink.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/Pump.h"
#include "support/RsaTestKeys.h"
#include "support/ServiceLog.h"
#include "support/SkipOrFail.h"
#include "tools/gateway/GatewayEmulator.h"

namespace {

GatewayOptions FixedKeys()
{
    GatewayOptions o;
    o.keys = {{1, TestRsaKey(512, 1)}, {2, TestRsaKey(512, 2)}};
    return o;
}

class ClientThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log.FlushAll();  // the log runs: lines above its level are dropped at once, dumps included
        std::string why;
        ASSERT_TRUE(gateway.Start(why)) << why;
        StartClient();
    }
    void StartClient(const std::string& gatewayAccounts = "")
    {
        client = std::make_unique<ZClientThread>(
            "Client", [this](const ZVuqApiBuf& r) { replies.Add(r); }, XGatewayPeer(gatewayAccounts));
        client->Resume();
        ASSERT_TRUE(client->WaitForStartup());
    }
    void TearDown() override { Stop(); }
    void Stop()
    {
        if (!client) return;
        client->Terminate();
        client->WaitFor();
        client.reset();
    }
    void Queue(const std::string& fc, int counter) { QueueTo(fc, counter, "127.0.0.1", gateway.Port()); }
    void QueueTo(const std::string& fc, int counter, const std::string& address, std::int32_t port)
    {
        client->QueueRequest(MakeGatewayRequest(fc, address, port, counter));
    }
    ZVuqApiBuf Reply(std::size_t i = 0)
    {
        EXPECT_TRUE(replies.WaitCount(i + 1)) << "no reply " << i;
        std::vector<ZVuqApiBuf> all = replies.Records();
        return i < all.size() ? all[i] : ZVuqApiBuf();
    }
    // Moves the fake clock until the n-th reply is in.
    ZVuqApiBuf ReplyAfterClock(std::size_t n = 1, std::int64_t maxMs = 40000)
    {
        EXPECT_TRUE(AdvanceUntil(
            *clock, [&] { return replies.Count() >= n; }, maxMs))
            << "no reply " << n;
        return Reply(n - 1);
    }

    plat::ScopedFakeClock clock;
    LogCapture log;
    GatewayEmulator gateway{FixedKeys()};
    RecordRecorder replies;
    std::unique_ptr<ZClientThread> client;
};

std::string Text(const XShortText<12>& t) { return t.str(); }

// A loopback listener that accepts nothing, its backlog filled until a connect no longer completes: the next
// connect to it hangs.
struct FullListener {
    FullListener()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        while (!hangs && fillers.size() < 64) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{s, POLLOUT, 0};
            hangs = ::poll(&p, 1, 200) == 0;
            fillers.push_back(s);
        }
    }
    ~FullListener()
    {
        for (int s : fillers) ::close(s);
        ::close(listener);
    }
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    bool hangs = false;
    std::vector<int> fillers;
};

TEST_F(ClientThreadTest, GetPublicKeysGoesOutByteForByteAndItsAnswerComesBack)
{
    Queue("C8", 1);
    const ZVuqApiBuf reply = Reply();
    ASSERT_EQ(gateway.Requests().size(), 1u);
    const std::string expected = std::string("\x02$0C8Vuq-00000001 000000000") + std::string(20, '0') +
                                 std::string(29, ' ') +
                                 "\x1c"
                                 "000TzC/Vuq.revA\x1c"
                                 "017400005++++++++++++N000000%1C000127.0.0.1+++++++" +
                                 Format("%5.5d", gateway.Port()) + "\x03\xbe";
    EXPECT_EQ(gateway.Requests()[0].frame, expected);

    EXPECT_EQ(reply.ErrorIndicator.str(), "N");
    EXPECT_EQ(reply.FunctionCode.str(), "C8");
    EXPECT_EQ(Text(reply.RequestorReference), "Vuq-00000001");
    EXPECT_EQ(reply.GatewayKey1Id(), 1);
    EXPECT_EQ(reply.GatewayKey1Exponent(), "65537");
    EXPECT_EQ(reply.GatewayKey1Modulus(), TestRsaKey(512, 1).NDecimal);
    EXPECT_EQ(reply.GatewayKey2Id(), 2);
    EXPECT_EQ(reply.GatewayKey2Modulus(), TestRsaKey(512, 2).NDecimal);
    EXPECT_EQ(replies.Count(), 1u);
}

TEST_F(ClientThreadTest, TheFrameIsDumpedOnlyAtTheSensitiveLevel)
{
    Queue("C4", 1);
    Reply();
    log.FlushAll();
    for (const std::string& line : log.Texts()) {
        EXPECT_EQ(line.find("Tx === BEGINS"), std::string::npos) << line;
        EXPECT_EQ(line.find("Rx 0000:"), std::string::npos) << line;
    }
}

// Requests that cannot be sent give the failure answer at once, with the reason of the connect.
TEST_F(ClientThreadTest, AnAddressThatCannotBeReachedFailsAtOnce)
{
    struct Case {
        std::string address;
        std::int32_t port;
        std::string reason;
    };
    const std::uint16_t closed = FreeLoopbackPort();
    const std::vector<Case> cases = {
        {"127.0.0.1", closed, Format("connect() failed to 127.0.0.1 %d  ", closed)},
        {"127.0.0.256", 4444, "connect() failed to 127.0.0.256 4444  "},
        {"gateway.example", 4444, "connect() failed to gateway.example 4444  "},
        {"", 4444, "connect() failed to  4444  "},
        {"127.0.0.1", 0, "connect() failed to 127.0.0.1 0  "},
        {"127.0.0.1", 65536, "connect() failed to 127.0.0.1 65536  "},
        {"127.0.0.1", -1, "connect() failed to 127.0.0.1 -1  "},
    };
    int counter = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " " + std::to_string(c.port));
        QueueTo("C8", ++counter, c.address, c.port);
        const ZVuqApiBuf r = Reply(counter - 1);
        EXPECT_EQ(r.ErrorIndicator.str(), "Y");
        EXPECT_EQ(r.ErrorCode, 12001);
        EXPECT_EQ(r.ErrorSubCode, 0);
        EXPECT_EQ(r.ShortError(), "CAN'T CONNECT");
        EXPECT_EQ(r.LongError().substr(0, c.reason.size()), c.reason);
        EXPECT_GT(r.LongError().size(), c.reason.size());  // the error text follows
        // The failure is a copy of the request without its control record.
        EXPECT_EQ(r.FunctionCode.str(), "C8");
        EXPECT_EQ(Text(r.RequestorReference), Format("Vuq-%8.8d", counter));
        EXPECT_EQ(r.SenderId(), "TzC/Vuq.revA");
        EXPECT_EQ(r.ControlText(), "");
    }
    EXPECT_EQ(gateway.Connections(), 0);
    EXPECT_EQ(replies.Count(), cases.size());
}

// Answers that never come, or never come whole: the request fails 30 s after the send, never before.
TEST_F(ClientThreadTest, AnAnswerThatDoesNotComeFailsAfterThirtySeconds)
{
    const std::vector<GatewayFault> faults = {GatewayFault::Silent(), GatewayFault::BadFrame()};
    int counter = 0;
    for (const GatewayFault& fault : faults) {
        SCOPED_TRACE(fault.kind);
        gateway.QueueFault(fault);
        Queue("C4", ++counter);
        ASSERT_TRUE(gateway.WaitRequests(counter));
        AdvanceBy(*clock, 29000);
        EXPECT_EQ(replies.Count(), static_cast<std::size_t>(counter - 1)) << "failed before its time";
        const ZVuqApiBuf r = ReplyAfterClock(counter, 3000);
        EXPECT_EQ(r.ErrorCode, 12001);
        EXPECT_EQ(r.LongError(), Format("Timeout waiting for response to 127.0.0.1 %d", gateway.Port()));
        EXPECT_EQ(Text(r.RequestorReference), Format("Vuq-%8.8d", counter));
    }
    EXPECT_EQ(replies.Count(), faults.size());
}

// A gateway that closes the connection instead of answering: the failure comes at once, the clock unmoved.
TEST_F(ClientThreadTest, AConnectionClosedBeforeTheAnswerFailsAtOnce)
{
    gateway.QueueFault(GatewayFault::Close(false));
    Queue("C4", 1);
    const ZVuqApiBuf r = Reply();
    EXPECT_EQ(r.ErrorCode, 12001);
    EXPECT_EQ(r.LongError(), Format("Connection to 127.0.0.1 %d closed before the response", gateway.Port()));
    EXPECT_EQ(Text(r.RequestorReference), "Vuq-00000001");
    // The next request gets a connection of its own.
    Queue("C8", 2);
    EXPECT_EQ(Reply(1).ErrorIndicator.str(), "N");
}

// A listener whose backlog is full lets the connect hang: it fails after 30 s.
TEST_F(ClientThreadTest, AConnectThatHangsFailsAfterThirtySeconds)
{
    const FullListener full;
    ASSERT_TRUE(full.hangs);
    const std::uint16_t port = full.port;
    QueueTo("C8", 1, "127.0.0.1", port);
    AdvanceBy(*clock, 29000);
    EXPECT_EQ(replies.Count(), 0u);
    const ZVuqApiBuf r = ReplyAfterClock(1, 3000);
    EXPECT_EQ(r.ErrorCode, 12001);
    EXPECT_EQ(r.LongError(), Format("Timeout waiting for connection to 127.0.0.1 %d", port));
}

TEST_F(ClientThreadTest, AnswersThatComeInPiecesOrWithExtraBytesAreHandedOverOnce)
{
    struct Case {
        GatewayFault fault;
        int errorCode;  // of the frame handed over
    };
    const std::vector<Case> cases = {
        {GatewayFault::Split(0, 50), 0},
        {GatewayFault::Split(1, 50), 0},
        {GatewayFault::Junk(std::string("\x41\x00\xff", 3)), 0},
        // The second frame of one read replaces the first before the thread looks.
        {GatewayFault::Two(9998), 0},
        {GatewayFault::Delayed(100), 0},
        {GatewayFault::Error(9801, "REFUSED", "Refused by the gateway"), 9801},
    };
    int counter = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.kind);
        gateway.QueueFault(c.fault);
        Queue("C4", ++counter);
        const ZVuqApiBuf r = Reply(counter - 1);
        EXPECT_EQ(r.ErrorCode, c.errorCode);
        EXPECT_EQ(r.ErrorIndicator.str(), c.errorCode ? "Y" : "N");
        EXPECT_EQ(Text(r.RequestorReference), Format("Vuq-%8.8d", counter));
        if (c.errorCode)
            EXPECT_EQ(r.LongError(), "Refused by the gateway");
        else
            EXPECT_GT(r.ControlText().size(), 10u);
        EXPECT_TRUE(WaitUntil([&] { return replies.Count() == static_cast<std::size_t>(counter); }, 200));
    }
    EXPECT_EQ(replies.Count(), cases.size());
}

TEST_F(ClientThreadTest, AConnectionServesTheRequestsOfTheNextTenSeconds)
{
    Queue("C8", 1);
    Reply(0);
    AdvanceBy(*clock, 5000);
    Queue("C4", 2);
    Reply(1);
    AdvanceBy(*clock, 9000);
    Queue("C4", 3);
    Reply(2);
    std::vector<GatewayRequest> requests = gateway.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].connection, requests[0].connection);
    EXPECT_EQ(requests[2].connection, requests[0].connection);
    EXPECT_EQ(gateway.Connections(), 1);

    // Ten seconds without a request close it; the next request connects again.
    ASSERT_TRUE(AdvanceUntil(
        *clock, [&] { return gateway.OpenConnections() == 0; }, 12000));
    EXPECT_TRUE(log.Contains("idle disconnect"));
    Queue("C4", 4);
    Reply(3);
    requests = gateway.Requests();
    EXPECT_EQ(requests[3].connection, 2);
}

TEST_F(ClientThreadTest, AGatewayThatClosesAfterEachAnswerGetsANewConnection)
{
    gateway.QueueFault(GatewayFault::Close(true));
    Queue("C8", 1);
    Reply(0);
    ASSERT_TRUE(gateway.WaitAllClosed());
    ASSERT_TRUE(
        WaitUntil([&] { return log.Contains("Socket Closed (FD_CLOSE)") || log.Contains("Closed Gracefully"); }));
    Queue("C4", 2);
    const ZVuqApiBuf r = Reply(1);
    EXPECT_EQ(r.ErrorIndicator.str(), "N");
    EXPECT_EQ(gateway.Requests()[1].connection, 2);
}

TEST_F(ClientThreadTest, ARequestForAnotherGatewayClosesTheConnectionAndMakesANewOne)
{
    GatewayEmulator other(FixedKeys());
    std::string why;
    ASSERT_TRUE(other.Start(why)) << why;
    Queue("C8", 1);
    Reply(0);
    QueueTo("C4", 2, "127.0.0.1", other.Port());
    Reply(1);
    EXPECT_EQ(gateway.Requests().size(), 1u);
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_EQ(other.Requests()[0].functionCode, "C4");
    EXPECT_TRUE(gateway.WaitAllClosed());
}

// A connection that ends in the middle of a frame: its bytes are no part of the next connection's answer.
TEST_F(ClientThreadTest, BytesLeftByAnEndedConnectionDoNotJoinTheNextAnswer)
{
    LoopbackPeer peer([](int fd) {
        LoopbackPeer::ReadSome(fd);
        LoopbackPeer::WriteAll(fd, "\x02$0C4STALE0000001N");
    });
    QueueTo("C4", 1, "127.0.0.1", peer.Port());
    EXPECT_EQ(Reply().LongError(), Format("Connection to 127.0.0.1 %d closed before the response", peer.Port()));
    Queue("C4", 2);
    const ZVuqApiBuf r = Reply(1);
    EXPECT_EQ(Text(r.RequestorReference), "Vuq-00000002");
    EXPECT_EQ(r.ErrorIndicator.str(), "N");
}

// The controller gave up on a request and sent another: the late answer is not the newer one's.
TEST_F(ClientThreadTest, TheAnswerToAReplacedRequestIsDroppedAndTheNewerOneSent)
{
    gateway.QueueFault(GatewayFault::Delayed(300));
    Queue("C8", 1);
    ASSERT_TRUE(gateway.WaitRequests(1));
    Queue("C8", 2);
    const ZVuqApiBuf r = Reply(0);
    EXPECT_EQ(Text(r.RequestorReference), "Vuq-00000002");
    EXPECT_EQ(r.ErrorIndicator.str(), "N");
    ASSERT_EQ(gateway.Requests().size(), 2u);
    EXPECT_EQ(gateway.Requests()[1].reference, "Vuq-00000002");
    EXPECT_EQ(gateway.Requests()[1].connection, gateway.Requests()[0].connection);
    EXPECT_FALSE(WaitUntil([&] { return replies.Count() > 1; }, 300));
    EXPECT_TRUE(log.Contains("Answer to a replaced request dropped"));
}

TEST_F(ClientThreadTest, TheFailureOfAReplacedRequestIsDroppedAndTheNewerOneTried)
{
    gateway.QueueFault(GatewayFault::Silent());
    Queue("C8", 1);
    ASSERT_TRUE(gateway.WaitRequests(1));
    Queue("C8", 2);
    const ZVuqApiBuf r = ReplyAfterClock(1);
    EXPECT_EQ(Text(r.RequestorReference), "Vuq-00000002");
    EXPECT_EQ(r.ErrorIndicator.str(), "N");
    ASSERT_EQ(gateway.Requests().size(), 2u);
    EXPECT_EQ(gateway.Requests()[1].connection, 2);
    EXPECT_EQ(replies.Count(), 1u);
    EXPECT_TRUE(log.Contains("Failure of a replaced request dropped: Timeout waiting for response"));
}

TEST_F(ClientThreadTest, AMegabyteRequestGoesOutWhole)
{
    ZVuqApiBuf request = MakeGatewayRequest("C4", "127.0.0.1", gateway.Port(), 1);
    std::string options(1 << 20, 'x');
    for (std::size_t i = 0; i < options.size(); i += 97) options[i] = static_cast<char>('A' + i % 26);
    request.SetRequestOptions(options);
    client->QueueRequest(request);
    const ZVuqApiBuf r = Reply();
    EXPECT_EQ(r.ErrorIndicator.str(), "N");
    ASSERT_EQ(gateway.Requests().size(), 1u);
    const std::string frame = gateway.Requests()[0].frame;
    EXPECT_EQ(frame.substr(1, frame.size() - 3), request.SaveToText());
}

// Told to end while a request waits: the request gets its failure, "process terminated", once.
TEST_F(ClientThreadTest, EndingWhileARequestWaitsGivesItsFailure)
{
    gateway.QueueFault(GatewayFault::Silent());
    Queue("C8", 1);
    ASSERT_TRUE(gateway.WaitRequests(1));
    Stop();
    ASSERT_EQ(replies.Count(), 1u);
    EXPECT_EQ(replies.Records()[0].ErrorCode, 12001);
    EXPECT_EQ(replies.Records()[0].LongError(), "process terminated");
}

TEST_F(ClientThreadTest, EndingWhileAConnectHangsGivesItsFailure)
{
    const FullListener full;
    ASSERT_TRUE(full.hangs);
    QueueTo("C8", 1, "127.0.0.1", full.port);
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("Socket 0 Created") || log.Contains(" Created"); }));
    WaitUntil([] { return false; }, 200);  // into the connect
    Stop();
    ASSERT_EQ(replies.Count(), 1u);
    EXPECT_EQ(replies.Records()[0].LongError(), "process terminated");
}

TEST_F(ClientThreadTest, EndingWhileASendWaitsGivesItsFailure)
{
    // A peer that accepts and never reads: a large request fills the socket and the send waits. The peer
    // holds the connection until the test is done with it (the client's close cannot reach it through the
    // full socket).
    std::promise<void> done;
    LoopbackPeer peer([held = done.get_future().share()](int) { held.wait_for(std::chrono::seconds(20)); });
    ZVuqApiBuf request = MakeGatewayRequest("C4", "127.0.0.1", peer.Port(), 1);
    request.SetRequestOptions(std::string(16 << 20, 'x'));
    client->QueueRequest(request);
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("Ready to Write (FD_WRITE)"); }));
    WaitUntil([] { return false; }, 300);  // into the send, which waits for room
    Stop();
    done.set_value();
    ASSERT_EQ(replies.Count(), 1u);
    EXPECT_EQ(replies.Records()[0].LongError(), "process terminated");
}

TEST_F(ClientThreadTest, EndingWhileTheConnectionIdlesGivesNoFurtherAnswer)
{
    Queue("C8", 1);
    Reply(0);
    Stop();
    EXPECT_EQ(replies.Count(), 1u);
    EXPECT_TRUE(gateway.WaitAllClosed());
}

TEST_F(ClientThreadTest, AWakeUpWithoutARequestIsOnlyLogged)
{
    client->SleepWalk();
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("Phantom SleepWalk?"); }));
    EXPECT_EQ(replies.Count(), 0u);
}

// The attack: another account of this machine listens where the gateway is (a local address) with a gateway
// of its own. The connection is closed before anything is sent and the request fails as one that could not
// connect, with the reason; where the setting names the account, it is the gateway.
TEST_F(ClientThreadTest, AGatewayOfAnotherAccountOfThisMachineIsSentNothingUnlessTheSettingNamesIt)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root's rights to run the gateway as a second account");
    const std::uint16_t port = FreeLoopbackPort();
    ForeignGateway impostor(65534, port, false);
    ASSERT_TRUE(impostor.Listening()) << impostor.Output();
    struct Case {
        std::string setting;
        bool sent;
    };
    int counter = 0;
    for (const Case& c : {Case{"", false}, Case{"1000", false}, Case{"gateway; 65534", true}}) {
        SCOPED_TRACE(c.setting);
        Stop();
        StartClient(c.setting);
        QueueTo("C8", ++counter, "127.0.0.1", port);
        const ZVuqApiBuf r = Reply(counter - 1);
        if (c.sent) {
            EXPECT_EQ(r.ErrorIndicator.str(), "N") << r.LongError();
            EXPECT_TRUE(WaitUntil([&] { return CountOf(impostor.Output(), "request C8 ") == 1; }));
        } else {
            EXPECT_EQ(r.ErrorCode, 12001);
            EXPECT_EQ(r.ShortError(), "CAN'T CONNECT");
            EXPECT_EQ(r.LongError(), Format("Refused the gateway at 127.0.0.1 %d: the listener at 127.0.0.1:%d "
                                            "belongs to account 65534, not to an allowed one",
                                            port, port));
            EXPECT_EQ(CountOf(impostor.Output(), "request "), 0u) << impostor.Output();
        }
    }
    EXPECT_TRUE(log.Contains("GatewayAccounts: \"gateway\" is no user id and is left out"));
}

}  // namespace
