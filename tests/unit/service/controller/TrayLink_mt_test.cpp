// The tray session with the real tray client over loopback: the controller (on the fake clock) searches the
// four ports, checks the peer, and runs HASH and KEY with a scripted tray in this test's process, which the
// peer check accepts since this test program holds its listener. The cases are written against ports and the
// service's log, so the real tray program can take the scripted one's place.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/TrayEnvelope.h"
#include "platform/ProcessSpawner.h"
#include "platform/TcpTable.h"
#include "service/controller/MainController.h"
#include "support/ControllerHarness.h"
#include "support/LoopbackPeer.h"
#include "support/Pump.h"
#include "support/ScriptedTray.h"

namespace {

constexpr std::int64_t kSecond = 1000;

std::string SelfProgram() { return std::filesystem::read_symlink("/proc/self/exe"); }

// The fakes for every thread but the tray client, which is the service's own.
class RealTrayClient : public FakeThreadFactory {
public:
    RealTrayClient() { absent = {"Client", "IServer", "Update", "Keyboard", "Serial", "FUJHID", "Device"}; }
    ZServiceThreadPtr CreateTClient(ZApiCallback onStatus, ZApiCallback onMessage, const XTrayPeer& tray) override
    {
        return ZThreadFactory::CreateTClient(std::move(onStatus), std::move(onMessage), tray);
    }
};

// Another program listening on a port: it accepts and keeps quiet.
class ForeignListener {
public:
    explicit ForeignListener(std::uint16_t port)
    {
        plat::SpawnOptions options;
        options.hidden = true;
        child_ = plat::PosixSpawner().Spawn({std::string(VUQ_TEST_HELPER_DIR) + "/platform_child", "listen",
                                             std::to_string(port)},
                                            options);
        WaitUntil([&] {
            for (const plat::TcpTableEntry& e : plat::ReadTcpTable())
                if (e.state == plat::kTcpListen && e.local.port == port) return true;
            return false;
        });
    }
    ~ForeignListener()
    {
        if (child_.pid <= 0) return;
        ::kill(child_.pid, SIGKILL);
        int status = 0;
        ::waitpid(child_.pid, &status, 0);
    }

private:
    plat::SpawnResult child_;
};

class TraySession : public ::testing::Test {
public:  // the cases of a table drive the fixture through a reference
    void SetUp() override { Fresh(); }
    // A new machine: harness, clock, log and all.
    void Fresh()
    {
        c = nullptr;
        harness.reset();
        harness = std::make_unique<ControllerHarness>();
        ControllerHarness& h = *harness;
        h.host.Threads = &threads;
        h.processes.processes = {{100, "Xorg"}};  // a shell is up: the tray is tried at once
        h.registry->WriteString(kVuqRegistryKey, "TrayProgram", SelfProgram());
        // No seat in the harness's machine root: the operator is this test's account.
        h.registry->WriteString(kVuqRegistryKey, "TrayAccounts", std::to_string(::getuid()));
        // The gateway states are not part of this: the machine stops where they begin.
        h.stepScript = [](ZMainController& c) -> std::optional<bool> {
            if (Probe(c).State == stFindKwb) return false;
            return std::nullopt;
        };
    }
    ZMainController& Start(const std::vector<std::uint16_t>& ports)
    {
        c = &h().Create();
        for (std::size_t i = 0; i < 4; ++i) Probe(c).Tray.Ports[i] = ports[i];
        return *c;
    }
    // Ticks in real time (the tray client works on its own thread) until the machine stands in the state.
    bool TickUntil(const std::string& state)
    {
        return WaitUntil(
            [&] {
                h().Tick();
                return c->CurrentStateName() == state;
            },
            10000);
    }
    // Lines that begin with the text.
    int CountStarting(const std::string& text)
    {
        int n = 0;
        for (const std::string& t : h().Texts())
            if (t.rfind(text, 0) == 0) ++n;
        return n;
    }
    bool Keyed(std::uint16_t port) { return h().Logged("Tray session keyed on port " + std::to_string(port)); }

    ControllerHarness& h() { return *harness; }

    RealTrayClient threads;
    std::unique_ptr<ControllerHarness> harness;
    ZMainController* c = nullptr;
};

TEST_F(TraySession, TheHandshakeWithATrayKeysTheLink)
{
    ScriptedTray tray;
    Start({tray.Port(), FreeLoopbackPort(), FreeLoopbackPort(), FreeLoopbackPort()});
    ASSERT_TRUE(TickUntil("FindKwb")) << c->CurrentStateName();
    EXPECT_TRUE(Keyed(tray.Port()));
    EXPECT_TRUE(h().Logged("Connected to Vuq Tray App at 127.0.0.1 " + std::to_string(tray.Port())));
    EXPECT_EQ(Probe(c).Tray.TrayBuild(), 4711);
    EXPECT_EQ(Probe(c).Tray.TrayModulus(), tray.Key().NDecimal);
    // The tray saw HASH and KEY, plain, framed by the service; never the TRAY CONNECT, which the client answers.
    const std::vector<ZVuqControlBuf> received = tray.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].FunctionCode, cmtHashRequest);
    const plat::LocalTime t = plat::ToLocalTime(h().clock->WallNs());
    EXPECT_EQ(received[0].Hash(), BuildPeerToken(t.year, t.month, t.day, t.hour, t.minute));
    EXPECT_EQ(received[1].FunctionCode, cmtKeyRequest);
    EXPECT_EQ(tray.FunctionCodes(), (std::vector<std::string>{"00", "00"}));
    EXPECT_EQ(tray.BadTrailers(), 0);
    ASSERT_EQ(tray.SessionKeys().size(), 1u);
    EXPECT_EQ(tray.SessionKeys()[0], Probe(c).Tray.SessionKey());
}

TEST_F(TraySession, AReconnectionMakesANewKeyAndOnlyItOpensWhatIsSealed)
{
    ScriptedTray tray;
    Start({tray.Port(), FreeLoopbackPort(), FreeLoopbackPort(), FreeLoopbackPort()});
    ASSERT_TRUE(TickUntil("FindKwb"));
    c->SetState("test", stInitTrayConnect);
    ASSERT_TRUE(TickUntil("FindKwb"));
    const std::vector<std::string> keys = tray.SessionKeys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_EQ(keys[1], Probe(c).Tray.SessionKey());
    EXPECT_EQ(tray.Connections(), 2);
    // A sealed record opens under the newest key, the one the tray holds.
    Probe(c).Tray.Tx.Clear();
    Probe(c).Tray.Tx.ApiSignature = "4";
    Probe(c).Tray.Tx.FunctionCode = cmtInvokeMessage;
    Probe(c).Tray.Tx.SetMessages("Swipe the card");
    Probe(c).Tray.Hand("TxTray ", true, "", false);
    ASSERT_TRUE(WaitUntil([&] { return tray.Received().size() == 5; }));
    EXPECT_EQ(tray.FunctionCodes().back(), "01");
    EXPECT_EQ(tray.Received().back().SaveToText(), Probe(c).Tray.Tx.SaveToText());
}

// The port search: what listens on each of the four ports, and where the session ends up.
TEST_F(TraySession, ThePortSearch)
{
    enum Listener { Nothing, Tray, Foreign, Silent, TrayWithoutModulus, TrayWithoutKeyAnswer };
    const struct {
        const char* what;
        std::vector<Listener> ports;
        std::function<void(TraySession&, const std::vector<std::uint16_t>&)> check;
    } cases[] = {
        {"8089 taken by another program, the tray on 12109",
         {Foreign, Tray, Nothing, Nothing},
         [](TraySession& t, const std::vector<std::uint16_t>& p) {
             ASSERT_TRUE(t.TickUntil("FindKwb")) << t.c->CurrentStateName();
             EXPECT_TRUE(t.h().Logged("Refused the peer at 127.0.0.1 " + std::to_string(p[0]) + ": the listener on"));
             EXPECT_EQ(t.h().CountLines("Error - try next port"), 1);
             EXPECT_TRUE(t.Keyed(p[1]));
         }},
        {"a peer on 8089 that accepts and stays silent, the tray on 12109",
         {Silent, Tray, Nothing, Nothing},
         [](TraySession& t, const std::vector<std::uint16_t>& p) {
             ASSERT_TRUE(t.TickUntil("WaitHash"));
             EXPECT_EQ(Probe(t.c).Tray.CurrentTrayPort(), p[0]);
             t.h().clock->AdvanceMs(5 * kSecond);
             t.h().Tick();
             EXPECT_EQ(t.c->CurrentStateName(), "WaitHash");
             t.h().clock->AdvanceMs(1);
             ASSERT_TRUE(t.TickUntil("FindKwb")) << t.c->CurrentStateName();
             EXPECT_EQ(t.h().CountLogged("Changing State from WaitHash to NextTrayConnect \"WaitHash\""), 1);
             EXPECT_TRUE(t.Keyed(p[1]));
         }},
        {"every port refused",
         {Nothing, Nothing, Nothing, Nothing},
         [](TraySession& t, const std::vector<std::uint16_t>& p) {
             ASSERT_TRUE(t.TickUntil("Pause"));
             EXPECT_EQ(t.h().CountLines("Error - try next port"), 4);
             EXPECT_EQ(t.h().CountLines("Vuq Tray App not found"), 1);
             for (std::uint16_t port : p)
                 EXPECT_EQ(t.CountStarting("connect() failed to 127.0.0.1 " + std::to_string(port) + "  "), 1);
             // After the pause the search starts again from the first port.
             t.h().clock->AdvanceMs(5 * kSecond + 1);
             EXPECT_TRUE(WaitUntil([&] {
                 t.h().Tick();
                 return t.CountStarting("connect() failed to 127.0.0.1 " + std::to_string(p[0]) + "  ") == 2;
             }));
         }},
        {"a HASH RESPONSE with an empty Modulus",
         {TrayWithoutModulus, Nothing, Nothing, Nothing},
         [](TraySession& t, const std::vector<std::uint16_t>&) {
             ASSERT_TRUE(t.TickUntil("Pause"));
             EXPECT_EQ(t.h().CountLogged("Changing State from WaitHash to NotReady \"!RxHash\""), 1);
         }},
        {"KEY RESPONSE missing for 5 s",
         {TrayWithoutKeyAnswer, Nothing, Nothing, Nothing},
         [](TraySession& t, const std::vector<std::uint16_t>&) {
             ASSERT_TRUE(t.TickUntil("WaitTrayKey"));
             t.h().clock->AdvanceMs(5 * kSecond + 1);
             ASSERT_TRUE(t.TickUntil("Pause"));
             EXPECT_EQ(t.h().CountLogged("Changing State from WaitTrayKey to NotReady \"WaitTrayKey\""), 1);
             EXPECT_FALSE(t.h().Logged("Tray session keyed"));
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        Fresh();
        std::vector<std::unique_ptr<ScriptedTray>> trays;
        std::vector<std::unique_ptr<ForeignListener>> foreign;
        std::vector<std::unique_ptr<LoopbackPeer>> silent;
        std::vector<std::uint16_t> ports;
        for (Listener kind : test.ports) {
            XScriptedTrayScript script;
            switch (kind) {
            case Nothing: ports.push_back(FreeLoopbackPort()); break;
            case Foreign:
                ports.push_back(FreeLoopbackPort());
                foreign.push_back(std::make_unique<ForeignListener>(ports.back()));
                break;
            case Silent:
                silent.push_back(std::make_unique<LoopbackPeer>([](int fd) { LoopbackPeer::ReadToEnd(fd); }));
                ports.push_back(silent.back()->Port());
                break;
            case TrayWithoutModulus:
                script.ReplaceKey = true;
                script.PublicKey = "65537";
                [[fallthrough]];
            case TrayWithoutKeyAnswer: script.AnswerKey = kind != TrayWithoutKeyAnswer; [[fallthrough]];
            case Tray:
                trays.push_back(std::make_unique<ScriptedTray>(script));
                ports.push_back(trays.back()->Port());
                break;
            }
        }
        Start(ports);
        test.check(*this, ports);
        h().Destroy();  // the tray client ends before the listeners go
    }
}

}  // namespace
