// Discovery inside a network namespace of the test's own (only its loopback, so the broadcasts reach
// nothing else): the discovery thread probes 127.255.255.255 from 127.0.0.1 and the emulator's responder
// answers as its script says. The table of answers, the time-out on the fake clock, a port already taken,
// the responder's own modes, and answers from another account of this machine (the gateway emulator run as
// that account), which count only where the setting names the account.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/Format.h"
#include "core/_VuqClasses.h"
#include "service/links/BroadcastThread.h"
#include "support/ForeignGateway.h"
#include "support/GatewayLink.h"
#include "support/LogCapture.h"
#include "support/NetNamespace.h"
#include "support/Pump.h"
#include "support/ServiceLog.h"
#include "support/SkipOrFail.h"
#include "tools/gateway/DiscoveryResponder.h"

namespace {

const std::string kTimeout = "Timeout waiting for broadcast reply 127.255.255.255 16388";

// A UDP socket bound to 127.0.0.1 on the port, without address reuse; -1 when the bind fails.
int BoundUdp(std::uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

class DiscoveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { networkReady_ = EnterPrivateNetwork(networkWhy_); }

    void SetUp() override
    {
        VUQ_REQUIRE_PRIVATE_NETWORK(networkReady_, networkWhy_);
        log.FlushAll();
        std::string why;
        ASSERT_TRUE(responder.Start(why)) << why;
    }
    void StartThread(const std::string& gatewayAccounts = "")
    {
        thread = std::make_unique<ZBroadcastThread>(
            "BCast", [this](const ZVuqApiBuf& r) { replies.Add(r); }, XGatewayPeer(gatewayAccounts));
        thread->Resume();
        ASSERT_TRUE(thread->WaitForStartup());
    }
    void TearDown() override { Stop(); }
    void Stop()
    {
        if (!thread) return;
        thread->Terminate();
        thread->WaitFor();
        thread.reset();
    }
    void Probe(int counter = 1, const std::string& listen = "127.0.0.1")
    {
        thread->QueueRequest(MakeDiscoveryRequest(listen, "127.255.255.255", counter));
    }
    ZVuqApiBuf Result(std::size_t n = 1)
    {
        EXPECT_TRUE(AdvanceUntil(
            *clock, [&] { return replies.Count() >= n; }, 20000, 250))
            << "nothing came";
        std::vector<ZVuqApiBuf> all = replies.Records();
        return all.size() >= n ? all[n - 1] : ZVuqApiBuf();
    }

    static inline bool networkReady_ = false;
    static inline std::string networkWhy_;
    plat::ScopedFakeClock clock;
    LogCapture log;
    DiscoveryResponder responder{DiscoveryOptions{.lateMs = 400}};
    RecordRecorder replies;
    std::unique_ptr<ZBroadcastThread> thread;
};

TEST_F(DiscoveryTest, TheProbeGoesFromTheListenAddressToTheBroadcastAddress)
{
    StartThread();
    Probe(12345);
    const ZVuqApiBuf r = Result();
    ASSERT_TRUE(responder.WaitProbes(1));
    const DiscoveryProbe probe = responder.Probes()[0];
    EXPECT_EQ(probe.from, "127.0.0.1");
    EXPECT_EQ(probe.fromPort, 16448);
    const ZVuqControlBuf sent = ControlOf(MakeDiscoveryRequest("127.0.0.1", "127.255.255.255", 12345));
    EXPECT_EQ(probe.bytes, "\x02" + sent.SaveToText() + "\x03\xad");
    EXPECT_EQ(r.ErrorIndicator.str(), "N");
}

// What the responder sends, and what the controller receives.
TEST_F(DiscoveryTest, AnswersAreReadByTheirGatewayAddressAndPort)
{
    struct Case {
        std::string name;
        std::vector<DiscoveryDatagram> script;
        std::string address;  // empty: the failure after 8 s
        int port;
    };
    const std::string good = DiscoveryAnswer("127.0.0.1", 17476);
    const std::vector<Case> cases = {
        {"good", {{good, 0}}, "127.0.0.1", 17476},
        {"first byte not STX", {{DiscoveryAnswer("127.0.0.1", 4444, 9, 'X'), 0}}, "127.0.0.1", 4444},
        {"wrong type", {{DiscoveryAnswer("127.0.0.1", 4445, 5), 0}}, "127.0.0.1", 4445},
        {"another address than the sender", {{DiscoveryAnswer("127.0.0.2", 4446), 0}}, "127.0.0.2", 4446},
        {"port 0", {{DiscoveryAnswer("127.0.0.1", 0), 0}}, "", 0},
        {"no address", {{DiscoveryAnswer("", 4444), 0}}, "", 0},
        {"under 3 bytes", {{std::string("\x02\x03", 2), 0}}, "", 0},
        {"junk, then a good answer", {{std::string("\x02\x03", 2), 0}, {"nothing", 0}, {good, 0}}, "127.0.0.1", 17476},
        {"port 0, then a good answer", {{DiscoveryAnswer("127.0.0.1", 0), 0}, {good, 50}}, "127.0.0.1", 17476},
        // An answer whose address or port could not be connected to is unusable: the next one may be good.
        {"an address out of range, then a good answer",
         {{DiscoveryAnswer("10.0.0.999", 4444), 0}, {good, 50}},
         "127.0.0.1",
         17476},
        {"a name for an address, then a good answer",
         {{DiscoveryAnswer("gateway", 4444), 0}, {good, 50}},
         "127.0.0.1",
         17476},
        {"a port above 65535, then a good answer",
         {{DiscoveryAnswer("127.0.0.1", 70000), 0}, {good, 50}},
         "127.0.0.1",
         17476},
        {"a short form of an address alone", {{DiscoveryAnswer("127.1", 4444), 0}}, "", 0},
        {"two gateways", {{good, 0}, {DiscoveryAnswer("127.0.0.2", 9999), 0}}, "127.0.0.1", 17476},
        {"silent", {}, "", 0},
    };
    StartThread();
    int counter = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        responder.SetScript(c.script);
        Probe(++counter);
        const ZVuqApiBuf r = Result(counter);
        EXPECT_EQ(r.FunctionCode.str(), "00");
        EXPECT_EQ(r.RequestorReference.str(), Format("Vuq-%8.8d", counter));
        EXPECT_EQ(r.SenderId(), "TzC/Vuq.revA");
        if (c.address.empty()) {
            EXPECT_EQ(r.ErrorIndicator.str(), "Y");
            EXPECT_EQ(r.ErrorCode, 1002);
            EXPECT_EQ(r.ShortError(), "BCAST FAIL");
            EXPECT_EQ(r.LongError(), kTimeout);
            EXPECT_EQ(r.ControlText(), "");
        } else {
            EXPECT_EQ(r.ErrorIndicator.str(), "N");
            const ZVuqControlBuf answer = ControlOf(r);
            EXPECT_EQ(answer.KwbAddress(), c.address);
            EXPECT_EQ(answer.KwbPort(), c.port);
        }
        EXPECT_FALSE(WaitUntil([&] { return replies.Count() > static_cast<std::size_t>(counter); }, 100));
    }
    EXPECT_TRUE(log.Contains("Broadcast reply from 127.0.0.1 names the gateway 127.0.0.2 4446"));
    EXPECT_TRUE(log.Contains("names no gateway - ignored"));
}

TEST_F(DiscoveryTest, NoAnswerFailsAboutEightSecondsAfterTheRequest)
{
    responder.SetMode(DiscoveryMode::Silent);
    StartThread();
    Probe();
    AdvanceBy(*clock, 8000, 250);
    EXPECT_EQ(replies.Count(), 0u);
    const ZVuqApiBuf r = Result();
    EXPECT_EQ(r.ErrorCode, 1002);
    EXPECT_EQ(r.LongError(), kTimeout);
}

TEST_F(DiscoveryTest, AnAnswerAfterTheDeadlineIsLost)
{
    responder.SetScript({{DiscoveryAnswer("127.0.0.1", 17476), 3000}});
    StartThread();
    Probe();
    EXPECT_EQ(Result().LongError(), kTimeout);
    EXPECT_FALSE(WaitUntil([&] { return replies.Count() > 1; }, 3500));
}

TEST_F(DiscoveryTest, AListenPortAlreadyTakenFailsAtOnce)
{
    const int taken = BoundUdp(16448);
    ASSERT_GE(taken, 0);
    StartThread();
    Probe();
    ASSERT_TRUE(replies.WaitCount(1));  // without moving the clock
    const ZVuqApiBuf r = replies.Records()[0];
    EXPECT_EQ(r.ErrorCode, 1002);
    EXPECT_EQ(r.LongError().rfind("BroadcastSocket: bind() failed ", 0), 0u) << r.LongError();
    EXPECT_GT(r.LongError().size(), std::string("BroadcastSocket: bind() failed ").size());
    EXPECT_TRUE(responder.Probes().empty());
    ::close(taken);
    // The next address is probed at once, and this time the port is free.
    Probe(2);
    EXPECT_EQ(Result(2).ErrorIndicator.str(), "N");
}

TEST_F(DiscoveryTest, AListenAddressThatIsNotAnAddressFailsItsBind)
{
    StartThread();
    Probe(1, "not an address");
    ASSERT_TRUE(replies.WaitCount(1));
    EXPECT_EQ(replies.Records()[0].LongError().rfind("BroadcastSocket: bind() failed ", 0), 0u);
}

TEST_F(DiscoveryTest, EndingDuringTheWaitHandsBackNothing)
{
    responder.SetMode(DiscoveryMode::Silent);
    StartThread();
    Probe();
    ASSERT_TRUE(AdvanceUntil(
        *clock, [&] { return !responder.Probes().empty(); }, 5000, 250));
    Stop();
    EXPECT_EQ(replies.Count(), 0u);
    // The socket went with the discovery: the port is free again.
    const int again = BoundUdp(16448);
    EXPECT_GE(again, 0);
    if (again >= 0) ::close(again);
}

// The responder alone, probed from a plain socket.
TEST_F(DiscoveryTest, TheResponderAnswersEachModeAsItSays)
{
    struct Case {
        DiscoveryMode mode;
        std::vector<std::string> expected;
    };
    const std::string good = DiscoveryAnswer("127.0.0.1", 17476);
    const std::vector<Case> cases = {
        {DiscoveryMode::Answer, {good}},
        {DiscoveryMode::Silent, {}},
        {DiscoveryMode::Unusable, {DiscoveryAnswer("127.0.0.1", 0)}},
        {DiscoveryMode::TwoAnswers, {good, DiscoveryAnswer("127.0.0.2", 17477)}},
        {DiscoveryMode::JunkThenAnswer, {std::string("\x02\x03", 2), good}},
        {DiscoveryMode::Late, {good}},
    };
    EXPECT_EQ(good, "\x02"
                    "400009            N000000\x1c"
                    "000127.0.0.1       17476\x03\xbf");
    const int s = BoundUdp(16448);
    ASSERT_GE(s, 0);
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(16388);
    inet_pton(AF_INET, "127.255.255.255", &to.sin_addr);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        responder.SetMode(c.mode);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(::sendto(s, "probe", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
        std::vector<std::string> got;
        pollfd p{s, POLLIN, 0};
        while (::poll(&p, 1, 600) == 1) {
            if (got.empty() && c.mode == DiscoveryMode::Late) {
                EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(390));
            }
            char buffer[6144];
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n > 0) got.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, c.expected);
    }
    ::close(s);
    EXPECT_EQ(responder.Probes().size(), cases.size());
}

// The attack: another account of this machine runs a gateway of its own on 127.0.0.1 and answers the probe
// with it. Its answer is passed over and the wait goes on (a later answer from a socket of root's is taken,
// none is a time-out), unless the setting names that account.
TEST_F(DiscoveryTest, AnAnswerFromAnotherAccountOfThisMachineCountsOnlyWhereTheSettingNamesIt)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root's rights to run the gateway as a second account");
    struct Case {
        std::string name, setting;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"no setting", "", false},
        {"the setting names other accounts", "1000; 2000", false},
        {"the setting names the account", "1000;65534", true},
    };
    // The emulator hears the probes where the fixture's responder would.
    responder.Stop();
    ForeignGateway impostor(65534, 5555, true);
    ASSERT_TRUE(impostor.Listening()) << impostor.Output();
    int counter = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.FlushAll();
        StartThread(c.setting);
        const std::size_t probes = CountOf(impostor.Output(), "probe from");
        Probe(++counter);
        ASSERT_TRUE(AdvanceUntil(
            *clock, [&] { return CountOf(impostor.Output(), "probe from") > probes; }, 5000, 250));
        if (c.taken) {
            const ZVuqApiBuf r = Result(counter);
            EXPECT_EQ(r.ErrorIndicator.str(), "N");
            EXPECT_EQ(ControlOf(r).KwbPort(), 5555);
        } else {
            ASSERT_TRUE(WaitUntil([&] { return log.Contains("belongs to account 65534, not to an allowed one"); }))
                << c.name;
            EXPECT_TRUE(log.Contains("Broadcast reply from 127.0.0.1 "));
            EXPECT_EQ(replies.Count(), static_cast<std::size_t>(counter - 1));
            // The wait goes on: the next answer, from a socket of root's, is taken.
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(16448);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const std::string good = DiscoveryAnswer("127.0.0.1", 17476);
            ASSERT_EQ(::sendto(s, good.data(), good.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(good.size()));
            const ZVuqApiBuf r = Result(counter);
            ::close(s);
            EXPECT_EQ(r.ErrorIndicator.str(), "N");
            EXPECT_EQ(ControlOf(r).KwbPort(), 17476);
        }
        Stop();
    }
}

}  // namespace
