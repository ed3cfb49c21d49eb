// The start-up states on the fake clock, with a fake tray client whose outbox the test reads and whose
// answers it hands over: the manifest check, the shell wait (at once, 18 s, 5 s), the settings of the
// programs looked for, and what the tray session does with each kind of answer.
#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/Base64.h"
#include "core/BigIntRsa.h"
#include "core/TrayEnvelope.h"
#include "core/_VuqClasses.h"
#include "platform/EventLog.h"
#include "platform/NetAdapters.h"
#include "service/controller/MainController.h"
#include "support/ControllerHarness.h"
#include "support/CrcForge.h"
#include "support/RsaTestKeys.h"
#include "support/ServiceLog.h"
#include "support/TempDir.h"
#include "tools/ManifestSigner.h"

namespace {

constexpr std::int64_t kSecond = 1000;
const std::vector<std::string> kOtherThreads = {"Client", "IServer", "Update", "Keyboard",
                                                "Serial", "FUJHID",  "Device"};

class Startup : public ::testing::Test {
public:  // the cases of a table drive the fixture through a reference
    Startup() { Fresh(); }

    // A new machine: harness, clock, log and all (each case of a table starts from one).
    void Fresh()
    {
        c = nullptr;
        harness.reset();
        harness = std::make_unique<ControllerHarness>();
        harness->threads.absent = kOtherThreads;
    }
    ControllerHarness& h() { return *harness; }

    ZMainController& Create()
    {
        c = &h().Create();
        return *c;
    }
    FakeServiceThread& Tray() { return *h().threads.Made("TClient"); }
    // The control record of the last record the controller queued for the tray, and that record.
    ZVuqControlBuf LastSent(ZVuqApiBuf* record = nullptr)
    {
        const std::vector<ZVuqApiBuf> out = Tray().Outbox();
        ZVuqControlBuf control;
        if (out.empty()) return control;
        if (record) *record = out.back();
        control.LoadFromText(URLDecode(out.back().ControlText()));
        return control;
    }
    std::size_t SentCount() { return Tray().Outbox().size(); }
    // Hands a record to the controller's tray mailbox, as the tray client does.
    void Deliver(const ZVuqApiBuf& record)
    {
        Tray().Deliver([record](FakeServiceThread& t) { t.OnApi2(record); });
    }
    // The tray client's answer to the last TRAY CONNECT; with a reason, the failure.
    void AnswerConnect(const std::string& reason = "")
    {
        ZVuqApiBuf request;
        LastSent(&request);
        request.SetControlText(URLEncode(ZVuqControlBuf::New(cmtTrayConnect).SaveToText()));
        if (!reason.empty()) request.SetError(9077, 0, "ERROR", reason);
        Tray().connected = reason.empty();
        Deliver(request);
    }
    void AnswerTray(const ZVuqControlBuf& control)
    {
        ZVuqApiBuf record = MakeApiRecord("00", "");
        record.SetControlText(URLEncode(control.SaveToText()));
        Deliver(record);
    }
    void AnswerHash(const std::string& e, const std::string& n)
    {
        ZVuqControlBuf answer = ZVuqControlBuf::New(cmtHashResponse);
        answer.SetPublicKey(e);
        answer.SetModulus(n);
        answer.SetTrayBuild(4711);
        AnswerTray(answer);
    }
    // A shell is up at the start: the tray is tried at once, on the first port.
    void UpToTrayConnect()
    {
        h().processes.processes = {{100, "Xorg"}};
        Create();
        h().Tick();
        ASSERT_EQ(c->CurrentStateName(), "WaitTrayConnect");
    }
    void UpToWaitHash()
    {
        UpToTrayConnect();
        AnswerConnect();
        h().Tick();
        ASSERT_EQ(c->CurrentStateName(), "WaitHash");
        ASSERT_EQ(LastSent().FunctionCode, cmtHashRequest);
    }
    std::string Events() { return TempDir::ReadFile(plat::EventLogFile(h().host.EventLogFolder, "Vuq")); }

    std::unique_ptr<ControllerHarness> harness;
    ZMainController* c = nullptr;
    const XRsaTestKey& trayKey = TestRsaKey(512, 21);
};

// ----- the manifest -----

TEST_F(Startup, AFolderThatFailsItsManifestStopsInErrorWithTheNoticeAndTheAlert)
{
    const struct {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"no manifest", [&] { std::filesystem::remove(h().host.ProgramFolder + "Manifest"); }},
        {"a listed file changed",
         [&] {
             TempDir::WriteFile(h().host.ProgramFolder + "vuq", "program");
             h().SignProgramFolder();
             TempDir::WriteFile(h().host.ProgramFolder + "vuq", "changed");
         }},
        {"another key", [&] { h().host.ManifestModulus = TestRsaKey(512, 78).NDecimal; }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        Fresh();
        test.spoil();
        Create();
        h().Tick(3);
        EXPECT_EQ(c->CurrentStateName(), "Error");
        const std::string folder = h().host.ProgramFolder;
        const std::string failed = "\"" + folder + "Manifest\" has failed validation";
        EXPECT_EQ(h().CountLines(failed), 1);
        ASSERT_EQ(h().notices.shown.size(), 1u);
        EXPECT_EQ(h().notices.shown[0].title, "Vuq");
        EXPECT_EQ(h().notices.shown[0].text,
                  "The Manifest located in " + folder + " has failed validation.  Please contact Tarvix Support");
        ASSERT_EQ(Probe(c).AlertQueue.size(), 1u);
        ZVuqApiBuf alert;
        alert.LoadFromText(Probe(c).AlertQueue.front());
        EXPECT_EQ(alert.FunctionCode.str(), "C5");
        EXPECT_EQ(alert.AlertCode(), 1);
        EXPECT_EQ(alert.AlertCategory(), "MANIFEST");
        EXPECT_EQ(alert.AlertText(), failed);
        // The event log says so too, as an error, whether or not the alert ever reaches a gateway.
        EXPECT_NE(Events().find(failed), std::string::npos) << Events();
        // The state is never left.
        h().clock->AdvanceMs(600 * kSecond);
        h().Tick(3);
        EXPECT_EQ(c->CurrentStateName(), "Error");
        EXPECT_FALSE(h().Logged("Changing State from Error"));
    }
}

TEST_F(Startup, AFolderInstalledWithAReleaseSigMustMatchItToo)
{
    const XReleaseKey key = NewReleaseKey();
    const struct {
        const char* what;
        std::function<void()> spoil;  // after the folder is signed
        std::string reason;           // empty: valid
    } cases[] = {
        {"no Release.sig", [&] { std::filesystem::remove(h().host.ProgramFolder + "Release.sig"); }, ""},
        {"a matching Release.sig", [] {}, ""},
        {"another release key", [&] { h().host.ReleaseKey = NewReleaseKey().Public; },
         "its signature does not verify under the release key"},
        {"a program forged to the Manifest's size and CRC",
         [&] {
             const std::string genuine = TempDir::ReadFile(h().host.ProgramFolder + "vuq");
             TempDir::WriteFile(h().host.ProgramFolder + "vuq",
                                ForgeSameSizeAndCrc("#!/bin/sh\n", genuine.size(), ManifestRegister(genuine)));
         },
         "vuq does not match the size and SHA-256 listed"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        Fresh();
        const std::string folder = h().host.ProgramFolder;
        TempDir::WriteFile(folder + "vuq", "the service program, as released");
        h().SignProgramFolder();
        std::string why;
        ASSERT_TRUE(SignReleaseList(folder, key, {}, 3, why)) << why;
        h().host.ReleaseKey = key.Public;
        test.spoil();
        Create();
        h().Tick(3);
        if (test.reason.empty()) {
            EXPECT_NE(c->CurrentStateName(), "Error");
            EXPECT_TRUE(Probe(c).AlertQueue.empty());
            continue;
        }
        EXPECT_EQ(c->CurrentStateName(), "Error");
        const std::string failed = "\"" + folder + "Release.sig\" has failed validation: " + test.reason;
        EXPECT_EQ(h().CountLines(failed), 1);
        EXPECT_NE(Events().find(failed), std::string::npos) << Events();
        ASSERT_EQ(Probe(c).AlertQueue.size(), 1u);
        ZVuqApiBuf alert;
        alert.LoadFromText(Probe(c).AlertQueue.front());
        EXPECT_EQ(alert.AlertCategory(), "MANIFEST");
        EXPECT_EQ(alert.AlertText(), failed);
        ASSERT_EQ(h().notices.shown.size(), 1u);
    }
}

// ----- the shell wait -----

TEST_F(Startup, TheTrayIsTriedAtOnceAfter5SecondsOrAfter18Seconds)
{
    const struct {
        const char* what;
        std::int64_t shellMs;  // -1: up at the start
        std::int64_t trayMs;   // -1: never seen
        std::int64_t connectMs;
        bool paused;
    } cases[] = {
        {"a shell up at the start", -1, -1, 0, false},
        {"a shell up at the start, the tray too", -1, 0, 0, false},
        {"a shell after a minute, the tray 10 s later", 60 * kSecond, 70 * kSecond, 75 * kSecond + 1, true},
        {"a shell after a minute, no tray", 60 * kSecond, -1, 78 * kSecond + 1, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        Fresh();
        ControllerHarness& run = h();
        const std::int64_t start = run.clock->SteadyNs() / 1000000;
        auto now = [&] { return run.clock->SteadyNs() / 1000000 - start; };
        auto Apply = [&] {
            run.processes.processes.clear();
            if (test.shellMs < 0 || now() >= test.shellMs) run.processes.processes.push_back({100, "Xorg"});
            if (test.trayMs >= 0 && now() >= test.trayMs) run.processes.processes.push_back({200, "vuqtray"});
        };
        Apply();
        ZMainController& controller = run.Create();
        // In steps of 250 ms (and a last one of 1 ms onto the moment expected), as the service frame ticks.
        std::int64_t connectedAt = -1;
        while (now() <= test.connectMs + 1000) {
            Apply();
            run.Tick();
            if (connectedAt < 0 && controller.CurrentStateName() == "WaitTrayConnect") connectedAt = now();
            const std::int64_t step = now() < test.connectMs && test.connectMs - now() < 250 ? test.connectMs - now()
                                                                                             : 250;
            run.clock->AdvanceMs(step);
        }
        EXPECT_EQ(connectedAt, test.connectMs);
        EXPECT_EQ(run.CountLogged("to PauseTrayConnect"), test.paused ? 1 : 0);
        // "Process found/not found" lines come only when the answer changes.
        EXPECT_LE(run.CountLogged("Process not found vuqtray"), 1);
        EXPECT_LE(run.CountLogged("Process not found xorg"), 1);
    }
}

TEST_F(Startup, TheProgramsLookedForAreSettings)
{
    Create();
    EXPECT_EQ(Probe(c).FShellPrograms, (std::vector<std::string>{"explorer.exe", "menu21.exe", "store21.exe",
                                                                 "orpos_shell.exe", "Xorg", "Xwayland"}));
    EXPECT_EQ(Probe(c).FTrayProgram, h().host.ProgramFolder + "vuqtray");
    h().Tick();
    EXPECT_EQ(h().threads.tray.Program, h().host.ProgramFolder + "vuqtray");  // the tray client links only to it
    // Its operator is the seat's active user, read below the machine root; no account is named besides.
    EXPECT_EQ(h().threads.tray.SeatFile, h().root / "run/systemd/seats/seat0");
    EXPECT_TRUE(h().threads.tray.Accounts.empty());
    // A virtual display, which any account may start, is no operator's session unless the setting says so.
    h().processes.processes = {{5, "Xvfb"}};
    EXPECT_FALSE(c->ShellRunning(false));
    h().processes.processes = {{5, "Xorg"}};
    EXPECT_TRUE(c->ShellRunning(false));
    Fresh();
    h().registry->WriteString(kVuqRegistryKey, "ShellPrograms", " gnome-shell ;;kwin_x11");
    h().registry->WriteString(kVuqRegistryKey, "TrayProgram", "/opt/other/VuqTray.EXE");
    h().registry->WriteString(kVuqRegistryKey, "TrayAccounts", " 1000;;0 ; operator;4294967295;12345678901");
    Create();
    EXPECT_EQ(Probe(c).FShellPrograms, (std::vector<std::string>{"gnome-shell", "kwin_x11"}));
    h().processes.processes = {{5, "Xorg"}, {6, "vuqtray.exe"}};
    EXPECT_FALSE(c->ShellRunning(false));
    EXPECT_TRUE(c->TrayRunning(true));  // the file name of the program
    EXPECT_TRUE(h().Logged("Process found vuqtray.exe 6"));
    h().processes.processes = {{7, "kwin_x11"}};
    EXPECT_TRUE(c->ShellRunning(false));
    h().Tick();
    EXPECT_EQ(h().threads.tray.Program, "/opt/other/VuqTray.EXE");
    EXPECT_EQ(h().threads.tray.Accounts, (std::vector<std::uint32_t>{1000, 0}));
    for (const char* part : {"operator", "4294967295", "12345678901"})
        EXPECT_TRUE(h().Logged(std::string("TrayAccounts: \"") + part + "\" is no user id and is left out")) << part;
}

// A sandbox's registry keeps discovery off every adapter but loopback.
TEST_F(Startup, LoopbackOnlyLeavesTheMachinesAdaptersOut)
{
    plat::ScopedFakeNetAdapters adapters({{"eth0", "eth0", "", {{"192.168.1.10", "255.255.255.0"}}}});
    for (std::uint32_t loopbackOnly : {0u, 1u}) {
        SCOPED_TRACE(loopbackOnly);
        Fresh();
        h().registry->WriteDword(kVuqRegistryKey, "LoopbackOnly", loopbackOnly);
        Create();
        h().Tick();
        EXPECT_EQ(Probe(c).Network.AdapterCount(), loopbackOnly ? 1 : 2);
        EXPECT_EQ(std::count(Probe(c).Network.Adapters().begin(), Probe(c).Network.Adapters().end(),
                             "0002AdapterName=eth0"),
                  loopbackOnly ? 0 : 1);
        EXPECT_EQ(h().Logged("Adapters: loopback only (registry value LoopbackOnly)"), loopbackOnly == 1);
    }
}

// ----- the tray session, answer by answer -----

TEST_F(Startup, TheHandshakeGivesANewSessionKeyEachTimeUnderTheTraysKey)
{
    std::vector<std::string> keys;
    UpToWaitHash();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const ZVuqControlBuf hash = LastSent();
        const plat::LocalTime t = plat::ToLocalTime(h().clock->WallNs());
        EXPECT_EQ(hash.Hash(), BuildPeerToken(t.year, t.month, t.day, t.hour, t.minute));
        EXPECT_EQ(hash.ServiceBuild(), ZBuildManager().Build());
        AnswerHash(trayKey.EDecimal, trayKey.NDecimal);
        h().Tick();
        ASSERT_EQ(c->CurrentStateName(), "WaitTrayKey");
        EXPECT_EQ(Probe(c).Tray.TrayBuild(), 4711);
        ZVuqApiBuf record;
        const ZVuqControlBuf request = LastSent(&record);
        EXPECT_EQ(request.FunctionCode, cmtKeyRequest);
        EXPECT_EQ(record.FunctionCode.str(), "00");
        std::string key;
        RsaDecryptBytes(Base64Decode(request.EncryptedKey()), trayKey.D, trayKey.N, ZBigInt(), ZBigInt(), ZBigInt(),
                        ZBigInt(), key);
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(key, Probe(c).Tray.SessionKey());
        for (const std::string& earlier : keys) EXPECT_NE(key, earlier);
        keys.push_back(key);
        AnswerTray(ZVuqControlBuf::New(cmtKeyResponse));
        h().Tick();
        EXPECT_TRUE(h().Logged("Changing State from WaitTrayKey to FindKwb \"RxKey\""));
        // The sealed form under this key is what the tray opens; the earlier key opens nothing sensible.
        Probe(c).Tray.Tx = ZVuqControlBuf::New(cmtInvoke);
        Probe(c).Tray.Tx.SetResponses("line");
        Probe(c).Tray.Hand("TxTray ", true, "", false);
        ZVuqApiBuf sealed;
        LastSent(&sealed);
        EXPECT_EQ(sealed.FunctionCode.str(), "01");
        std::string opened;
        ASSERT_TRUE(ZTrayEnvelope::Open(sealed.ControlText(), key, opened));
        EXPECT_EQ(opened, Probe(c).Tray.Tx.SaveToText());
        if (round == 1) {
            ASSERT_TRUE(ZTrayEnvelope::Open(sealed.ControlText(), keys[0], opened));
            EXPECT_NE(opened, Probe(c).Tray.Tx.SaveToText());
        }
        // A lost link brings the session up again from the hash on.
        c->SetState("test", stSendHash);
        h().Tick();
        ASSERT_EQ(c->CurrentStateName(), "WaitHash");
    }
    // No key of the session is written in the clear.
    for (const std::string& text : h().Texts()) EXPECT_EQ(text.find("PlainKey"), std::string::npos) << text;
}

// A link notice that came before the tray answered the hash belongs to a link that is gone: the keyed session
// is not taken down for it once the service is ready.
TEST_F(Startup, ALinkNoticeBeforeTheHashAnswerIsForgotten)
{
    UpToWaitHash();
    Tray().Deliver([](FakeServiceThread& t) { t.OnApi(MakeApiRecord("00", "Disconnect")); });
    AnswerHash(trayKey.EDecimal, trayKey.NDecimal);
    h().Tick();
    ASSERT_EQ(c->CurrentStateName(), "WaitTrayKey");
    AnswerTray(ZVuqControlBuf::New(cmtKeyResponse));
    h().Tick();
    ASSERT_TRUE(h().Logged("Changing State from WaitTrayKey to FindKwb \"RxKey\""));
    c->SetState("test", stReady);
    h().Tick();
    EXPECT_FALSE(h().Logged("\"TrayDisconnect\""));
    EXPECT_EQ(c->CurrentStateName(), "Ready");
}

TEST_F(Startup, ATraysPublicKeyIsCheckedBeforeUse)
{
    const struct {
        std::string e, n, problem;
    } cases[] = {
        {trayKey.EDecimal, "", ""},  // empty: as the missing key it is
        {"", trayKey.NDecimal, ""},
        {trayKey.EDecimal, trayKey.NDecimal.substr(0, trayKey.NDecimal.size() - 1) + "4", "even modulus"},
        {trayKey.EDecimal, trayKey.NDecimal + "x", "not a decimal number"},
        {"1", trayKey.NDecimal, "exponent out of range"},
        {trayKey.NDecimal, trayKey.NDecimal, "exponent out of range"},
        {"3", "3233", "modulus of 12 bits"},
        {"3", std::string(5000, '7'), "not a decimal number"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.problem + " " + test.n.substr(0, 10));
        Fresh();
        UpToWaitHash();
        AnswerHash(test.e, test.n);
        h().Tick();
        EXPECT_TRUE(h().Logged("Changing State from WaitHash to NotReady \"!RxHash\""));
        if (!test.problem.empty()) {
            EXPECT_TRUE(h().Logged("The tray's public key is refused: " + test.problem));
        }
        EXPECT_EQ(c->CurrentStateName(), "Pause");
        EXPECT_NE(LastSent().FunctionCode, cmtKeyRequest);  // nothing is encrypted under it
    }
}

TEST_F(Startup, MissingAndUnexpectedAnswers)
{
    const struct {
        const char* what;
        std::function<void(Startup&)> run;
        const char* state;  // after the failure
        const char* line;
    } cases[] = {
        {"no answer to TRAY CONNECT in 5 s",
         [](Startup& t) {
             t.UpToTrayConnect();
             t.h().clock->AdvanceMs(5 * kSecond + 1);
             t.h().Tick();
         },
         "Pause", "Changing State from WaitTrayConnect to NotReady \"WaitTrayConnect\""},
        {"no HASH RESPONSE in 5 s: the next port",
         [](Startup& t) {
             t.UpToWaitHash();
             t.h().clock->AdvanceMs(5 * kSecond + 1);
             t.h().Tick();
         },
         "WaitTrayConnect", "Changing State from WaitHash to NextTrayConnect \"WaitHash\""},
        {"no KEY RESPONSE in 5 s",
         [](Startup& t) {
             t.UpToWaitHash();
             t.AnswerHash(t.trayKey.EDecimal, t.trayKey.NDecimal);
             t.h().Tick();
             t.h().clock->AdvanceMs(5 * kSecond + 1);
             t.h().Tick();
         },
         "Pause", "Changing State from WaitTrayKey to NotReady \"WaitTrayKey\""},
        {"another type for the hash",
         [](Startup& t) {
             t.UpToWaitHash();
             t.AnswerTray(ZVuqControlBuf::New(cmtHotkeyPressed));
             t.h().Tick();
         },
         "Pause", "unexpected response(HOTKEY PRESSED) from the Tray Application"},
        {"another type for the key",
         [](Startup& t) {
             t.UpToWaitHash();
             t.AnswerHash(t.trayKey.EDecimal, t.trayKey.NDecimal);
             t.h().Tick();
             t.AnswerTray(ZVuqControlBuf::New(cmtHashResponse));
             t.h().Tick();
         },
         "Pause", "unexpected response(HASH RESPONSE) from the Tray Application"},
        {"not connected when the key is due",
         [](Startup& t) {
             t.UpToWaitHash();
             t.Tray().connected = false;
             t.AnswerHash(t.trayKey.EDecimal, t.trayKey.NDecimal);
             t.h().Tick();
         },
         "Pause", "Changing State from SendTrayKey to NotReady \"NotHandled\""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        Fresh();
        test.run(*this);
        EXPECT_EQ(c->CurrentStateName(), test.state);
        EXPECT_EQ(h().CountLogged(test.line), 1);
        if (std::string(test.line).rfind("unexpected", 0) == 0) {
            EXPECT_NE(Events().find(test.line), std::string::npos);
        }
    }
}

TEST_F(Startup, FourRefusedPortsEndInThePauseAndTheSearchStartsAgainFromTheFirst)
{
    UpToTrayConnect();
    Probe(c).Tray.Ports = {1001, 1002, 1003, 1004};
    for (int port : {1001, 1002, 1003, 1004}) {
        SCOPED_TRACE(port);
        if (port != 1001) {
            EXPECT_EQ(LastSent().TrayPort(), port);
        }
        AnswerConnect("connect() failed");
        h().Tick();
    }
    EXPECT_EQ(h().CountLines("Error - try next port"), 4);
    EXPECT_EQ(h().CountLines("Vuq Tray App not found"), 1);
    EXPECT_EQ(c->CurrentStateName(), "Pause");
    const std::size_t sent = SentCount();
    h().clock->AdvanceMs(5 * kSecond);
    h().Tick();
    EXPECT_EQ(c->CurrentStateName(), "Pause");
    h().clock->AdvanceMs(1);
    h().Tick();
    ASSERT_EQ(SentCount(), sent + 1);
    EXPECT_EQ(LastSent().TrayPort(), 1001);
    EXPECT_EQ(c->CurrentStateName(), "WaitTrayConnect");
}

TEST_F(Startup, ALinkNoticeEndsThePauseAndAStaleConnectAnswerIsDropped)
{
    UpToTrayConnect();
    // An answer to an earlier TRAY CONNECT is not this one's.
    ZVuqApiBuf stale = MakeApiRecord("00", "Vuq-00000099");
    stale.SetControlText(URLEncode(ZVuqControlBuf::New(cmtTrayConnect).SaveToText()));
    Deliver(stale);
    h().Tick();
    EXPECT_EQ(c->CurrentStateName(), "WaitTrayConnect");
    EXPECT_TRUE(h().Logged("Dropped a stale reply Vuq-00000099"));
    h().clock->AdvanceMs(5 * kSecond + 1);
    h().Tick();
    ASSERT_EQ(c->CurrentStateName(), "Pause");
    Tray().Deliver([](FakeServiceThread& t) { t.OnApi(MakeApiRecord("00", "Disconnect")); });
    h().Tick();
    EXPECT_TRUE(h().Logged("Changing State from Pause to WaitExplorer \"Pause\""));
}

// ----- what the event log tells -----

// The waits that keep the machine from taking cards reach the event log once when they begin and once when
// they end, however many ticks and retries they last: no desktop session for a minute, then a tray refused
// (its program replaced under it) on every port for two minutes, then a tray taken.
TEST_F(Startup, TheDesktopWaitAndARefusedTrayAreToldOnceAtTheirBeginningAndTheirEnd)
{
    Create();
    for (int i = 0; i < 240; ++i) {
        h().Tick();
        h().clock->AdvanceMs(250);
    }
    ASSERT_EQ(c->CurrentStateName(), "WaitExplorer");
    const std::string waiting = "Waiting for a desktop session (none of explorer.exe, menu21.exe, store21.exe, "
                                "orpos_shell.exe, Xorg, Xwayland runs): no card is taken until an operator logs in";
    EXPECT_EQ(CountOf(Events(), "\tWarning\t0x20000001\t" + waiting + "\n"), 1u) << Events();
    EXPECT_EQ(CountOf(Events(), "desktop session runs"), 0u);

    h().processes.processes = {{100, "Xorg"}};
    const std::string refusal = "Refused the peer at 127.0.0.1 7901: held by process 7934 /opt/vuq/vuqtray "
                                "(deleted), not by /opt/vuq/vuqtray";
    int connects = 0;
    for (int i = 0; i < 480; ++i) {
        h().Tick();
        if (c->CurrentStateName() == "WaitTrayConnect") {
            // Each attempt is refused for another reason after the first: the first is the one told.
            AnswerConnect(connects++ == 0 ? refusal : refusal + " (again)");
            h().Tick();
        }
        h().clock->AdvanceMs(250);
    }
    ASSERT_GE(connects, 16);  // four ports a round, a round each 23 s
    EXPECT_EQ(CountOf(Events(), "\tInformation\t0x20000001\tA desktop session runs (Xorg): looking for the tray\n"), 1u)
        << Events();
    EXPECT_EQ(CountOf(Events(), "The tray is refused"), 1u) << Events();
    EXPECT_EQ(CountOf(Events(), "\tError\t0x20000001\tThe tray is refused, so no card is taken: " + refusal + "\n"), 1u)
        << Events();
    // A port where nothing listens is no refusal.
    EXPECT_EQ(CountOf(Events(), "connect() failed"), 0u);

    while (c->CurrentStateName() != "WaitTrayConnect") {
        h().clock->AdvanceMs(250);
        h().Tick();
    }
    AnswerConnect();
    h().Tick();
    ASSERT_EQ(c->CurrentStateName(), "WaitHash");
    AnswerHash(trayKey.EDecimal, trayKey.NDecimal);
    h().Tick();
    AnswerTray(ZVuqControlBuf::New(cmtKeyResponse));
    h().Tick();
    EXPECT_EQ(CountOf(Events(), "A tray is taken again: session keyed on port"), 1u) << Events();
    EXPECT_NE(InOrder(Events(), {waiting, "A desktop session runs", "The tray is refused", "A tray is taken again"}),
              std::string::npos)
        << Events();
    EXPECT_EQ(CountOf(Events(), "desktop session"), 2u) << Events();
}

}  // namespace
