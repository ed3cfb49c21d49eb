// The main controller on its own thread: the state table, the step driver, the heartbeat, the mailboxes,
// the outbound records and the utilities. Threads appear here only as objects that never run.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "support/ControllerHarness.h"
#include "support/LogCapture.h"
#include "core/GlobalFlags.h"
#include "core/_VuqConsole.h"
#include "core/_VuqClasses.h"
#include "platform/Files.h"
#include "platform/MachineFolders.h"
#include "platform/Messages.h"
#include "platform/EventLog.h"
#include "platform/FatalSignals.h"
#include "service/controller/MainController.h"

namespace {

constexpr std::int64_t kSecond = 1000;

// The state list as the service's operators know it: number and name, in order.
const char* const kStateList =
    "0 Startup, 1 ValidateManifest, 2 WaitExplorer, 3 StartTrayApp, 4 Initialize, 5 PauseTrayConnect, "
    "6 InitTrayConnect, 7 SendTrayConnect, 8 WaitTrayConnect, 9 NextTrayConnect, 10 SendHash, 11 WaitHash, "
    "12 SendTrayKey, 13 WaitTrayKey, 14 FindKwb, 15 NotAvailable, 16 CantConnect, 17 InitBroadcast, "
    "18 LoadAdapter, 19 LoadAddress, 20 SendBroadcast, 21 WaitBroadcast, 22 BroadcastSuccess, "
    "23 BroadcastFailure, 24 SendTrayPromptKWB, 25 WaitTrayPromptKWB, 26 SendKwbKey, 27 WaitKwbKey, "
    "28 WaitKwbKey2, 29 WaitKwbStore2, 30 SendKwbParameter, 31 WaitKwbParameter, 32 SendTraySetLogging, "
    "33 WaitTraySetLogging, 34 SendTraySetHotkeys, 35 WaitTraySetHotkeys, 36 AssignUpdateParameters, 37 Ready, "
    "38 SendAlert, 39 WaitAlert, 40 SendShutdown, 41 WaitShutdown, 42 ShutdownStart, 43 ShutdownWaiting, "
    "44 SendShutdownLogout, 45 WaitShutdownLogout, 46 StartTransactionTrigger, 47 StartTransactionHotKey, "
    "48 StartTransactionClerk, 49 StartTransactionCard, 50 SendClerkPrompt, 51 WaitClerkPrompt, "
    "52 SendKwbClerkValidate, 53 WaitKwbClerkValidate, 54 SendCardPrompt, 55 WaitCardPrompt, "
    "56 SendExtraPrompt, 57 WaitExtraPrompt, 58 SendKwbStore, 59 WaitKwbStore, 60 SendManagePrompt, "
    "61 WaitManagePrompt, 62 SendGetClerkPrompt, 63 WaitGetClerkPrompt, 64 SendKwbClerkCommand, "
    "65 WaitKwbClerkCommand, 66 SendActiveMenuPrompt, 67 WaitActiveMenuPrompt, 68 SendTrayMessage, "
    "69 WaitTrayMessage, 70 SendTrayInjectKeys, 71 WaitTrayInjectKeys, 72 DoneTransaction, 73 NotReady, "
    "74 Pause, 75 Error";

TEST(StateTable, NamesEveryStateAndUnknownBeyond)
{
    std::istringstream list(kStateList);
    std::string entry;
    int expected = 0;
    while (std::getline(list, entry, ',')) {
        std::istringstream fields(entry);
        int number;
        std::string name;
        fields >> number >> name;
        ASSERT_EQ(number, expected);
        EXPECT_EQ(ZMainController::StateName(number), name);
        ++expected;
    }
    EXPECT_EQ(expected, 76);
    for (int n : {-1, 76, 77, 255, 1000}) EXPECT_EQ(ZMainController::StateName(n), "Unknown") << n;
}

TEST(StepDriver, CutsABusyLoopAfter1001StepsAndGoesOnNextTick)
{
    ControllerHarness h;
    int steps = 0;
    h.stepScript = [&](ZMainController&) -> std::optional<bool> {
        ++steps;
        return true;
    };
    h.Create();
    h.Tick();
    EXPECT_EQ(steps, 1001);
    EXPECT_EQ(h.CountLogged("ProcessStates  =busy loop detected=  \"Startup\""), 1);
    h.Tick();
    EXPECT_EQ(steps, 2002);
}

TEST(StepDriver, StopsAtTheFirstStepWithoutWork)
{
    ControllerHarness h;
    int steps = 0;
    h.stepScript = [&](ZMainController&) -> std::optional<bool> { return ++steps < 6; };
    h.Create();
    h.Tick();
    EXPECT_EQ(steps, 6);
    EXPECT_FALSE(h.Logged("busy loop"));
}

// The threads of this build that the factory cannot make here run no code of their own.
const std::vector<std::string> kAllThreads = {"Client",   "TClient", "IServer", "Update",
                                              "Keyboard", "Serial",  "FUJHID",  "Device"};

TEST(StartupState, StartsTheThreadsChecksTheManifestAndWaitsForAShell)
{
    ControllerHarness h;
    h.threads.absent = kAllThreads;
    ZMainController& c = h.Create();
    h.Tick(3);
    EXPECT_EQ(h.threads.Order(), kAllThreads);
    EXPECT_EQ(c.CurrentStateName(), "WaitExplorer");
    EXPECT_EQ(h.CountLogged("Changing State from Startup to ValidateManifest \"Startup\""), 1);
    EXPECT_EQ(h.CountLines("Manifest verified for " + h.host.ProgramFolder), 1);
    EXPECT_EQ(h.CountLogged("Changing State from ValidateManifest to Initialize \"Validated\""), 1);
    EXPECT_EQ(h.CountLogged("Changing State from Initialize to WaitExplorer \"Startup\""), 1);
    EXPECT_TRUE(h.Logged("Process not found explorer.exe"));
    for (const char* state : {"ValidateManifest", "Initialize", "WaitExplorer"})
        EXPECT_FALSE(h.Logged(std::string(state) + " not available")) << state;
}

TEST(StartupState, AThreadThatCannotBeMadeEndsInError)
{
    ControllerHarness h;
    h.threads.absent = kAllThreads;
    h.threads.failing = {"Update"};
    ZMainController& c = h.Create();
    h.Tick(2);
    EXPECT_EQ(c.CurrentStateName(), "Error");
    EXPECT_EQ(h.CountLines("Update could not be made"), 1);
    // and in the event log, which is all a service that ends in Error leaves in the journal.
    EXPECT_NE(TempDir::ReadFile(plat::EventLogFile(h.host.EventLogFolder, "Vuq"))
                  .find("\tError\t0x20000001\tUpdate could not be made\n"),
              std::string::npos);
    EXPECT_EQ(h.CountLogged("Changing State from Startup to Error \"Startup\""), 1);
    // Error is kept, with its line every 10 s from the start.
    EXPECT_EQ(h.CountLines("error"), 0);
    h.clock->AdvanceMs(1);
    h.Tick();
    EXPECT_EQ(h.CountLines("error"), 1);
    h.clock->AdvanceMs(10 * kSecond);
    h.Tick();
    EXPECT_EQ(h.CountLines("error"), 1);
    h.clock->AdvanceMs(1);
    h.Tick(3);
    EXPECT_EQ(h.CountLines("error"), 2);
    EXPECT_EQ(c.CurrentStateName(), "Error");
}

TEST(StepDriver, TopLinesAreWrittenEncryptedAndOnlyWhenTheyChange)
{
    const XRsaTestKey& key = TestRsaKey(512, 11);
    ControllerHarness h;
    ZMainController& c = h.Create();
    ConfigureLog(true, c.Host().LogFolder, llSensitive, 3650, LogKeyText(key.E, key.N));
    Probe(c).Transaction.CardBuf.ApiSignature = "4";
    Probe(c).Transaction.CardBuf.FunctionCode = cmtInvoke;
    Probe(c).Transaction.FTrack.AssignSwipe(";4111111111111111=2512?");
    h.Tick(3);
    Probe(c).Transaction.CardBuf.FunctionCode = cmtTrackData;
    h.Tick(2);

    std::vector<std::string> tops;
    for (const std::string& text : h.Texts()) {
        const std::string clear = DecryptLogText(text, key);
        if (clear.rfind("Top ", 0) == 0) tops.push_back(clear);
    }
    EXPECT_EQ(tops,
              (std::vector<std::string>{"Top   CardBuf 0010 INVOKE             ", "Top  RawTrack 23 bytes (not shown)",
                                        "Top   CardBuf 0021 TRACK DATA             "}));
}

TEST(StepDriver, SetStateWritesALineOnlyForAChange)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    c.SetState("same", stStartup);
    c.SetState("Sent", stWaitHash);
    c.SetNextState("msg", stCantConnect);
    c.SetNextState("msg", stCantConnect);
    EXPECT_EQ(Probe(c).State, stWaitHash);
    EXPECT_EQ(Probe(c).NextState, stCantConnect);
    EXPECT_FALSE(h.Logged("\"same\""));
    EXPECT_EQ(h.CountLogged("Changing State from Startup to WaitHash \"Sent\""), 1);
    EXPECT_EQ(h.CountLogged("Changing NextState from Unknown to CantConnect \"msg\""), 1);
}

TEST(StepDriver, ResetOnExceptionGoesToWaitExplorerAndKeepsTheMailboxes)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    Probe(c).Boxes.ReceiveInvokeRequest(MakeApiRecord("00", "REQ"));
    c.ResetOnException("boom");
    EXPECT_EQ(Probe(c).State, stWaitExplorer);
    EXPECT_TRUE(h.Logged("Changing State from Startup to WaitExplorer \"ResetOnException:  boom\""));
    EXPECT_EQ(Probe(c).InvokeBuf.ApiSignature.str(), "$");
}

TEST(Construction, EncryptingReaderModeFollowsTheStoredSwitch)
{
    for (auto [stored, active] : {std::pair{"Y", true}, {"y", false}, {"N", false}, {"", false}}) {
        ControllerHarness h;
        if (*stored) {
            ASSERT_TRUE(h.registry->WriteString(kVuqRegistryKey, "P2PEEnabled", stored).Ok());
        }
        ZMainController& c = h.Create();
        EXPECT_EQ(P2PEActive.load(), active) << "\"" << stored << "\"";
        EXPECT_EQ(Probe(c).State, stStartup);
        EXPECT_EQ(Probe(c).NextState, stCount);
        EXPECT_EQ(Probe(c).Gateway.Key1Exponent(), "65537");
        EXPECT_EQ(Probe(c).Gateway.Key2Exponent(), "65537");
    }
}

// The fatal report file is made only in a log folder of the service's own: one that a link leads
// elsewhere is refused, and the operator is told.
TEST(Construction, TheFatalReportFileGoesOnlyIntoATrustedLogFolder)
{
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a link" : "a folder");
        ControllerHarness h;
        TempDir elsewhere;
        h.PrepareHost();
        const std::string folder = h.root / "trace";
        if (linked) {
            ASSERT_EQ(::symlink(elsewhere.Path().c_str(), folder.c_str()), 0);
        }
        h.host.LogFolder = folder;
        h.host.InstallFatalHandlers = true;
        {
            ZMainController controller("Vuq", 1, "SV", h.host);
        }
        EXPECT_EQ(::access((folder + "/SVFATAL.TXT").c_str(), F_OK) == 0, !linked);
        EXPECT_NE(::access((elsewhere / "SVFATAL.TXT").c_str(), F_OK), 0);
        ASSERT_EQ(h.notices.shown.size(), linked ? 1u : 0u);
        if (linked) {
            EXPECT_EQ(h.notices.shown[0].text.rfind("Log folder refused, nothing is written there: " + folder, 0), 0u)
                << h.notices.shown[0].text;
        }
    }
}

TEST(Construction, TheDayFileLimitIsARegistrySetting)
{
    ControllerHarness h;
    h.registry->WriteDword(kVuqRegistryKey, "LogFileLimit", 2000);
    h.Create();
    for (int i = 0; i < 100; ++i) WriteLog("Test", "line " + std::to_string(i), llError);
    const std::vector<std::string> texts = h.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Day file limit of 2000 bytes reached: the rest of this day's lines are dropped");
}

TEST(Construction, ARefusedRegistryIsLoggedOnceAndToldToTheOperator)
{
    const std::string key = "[HKLM\\SOFTWARE\\Tarvix Corporation\\Vuq]";
    const std::string good = key + "\n\"P2PEEnabled\"=sz:\"Y\"\n";
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        uid_t owner;
        std::string reason;  // a part of the reason
    } cases[] = {
        {"CR LF line ends", key + "\r\n\"P2PEEnabled\"=sz:\"Y\"\r\n", 0644, 0, "registry line 1 holds CR"},
        {"a NUL", key + "\n\"P2PE" + std::string(1, '\0') + "Enabled\"=sz:\"Y\"\n", 0644, 0,
         "registry line 2 holds a NUL byte"},
        {"writable by its group", good, 0664, 0, "may be changed by users other than root; refused"},
        {"owned by another user", good, 0644, 4321, "may be changed by users other than root; refused"},
    };
    for (const Case& c : cases) {
        const bool trust = c.mode != 0644 || c.owner != 0;
        if (trust && ::geteuid() != 0) continue;  // only a program running as root refuses such files
        ControllerHarness h;
        ASSERT_TRUE(plat::MakeFolders(plat::ConfigFolder(h.root.Path()), 0755));
        TempDir::WriteFile(h.registry->Path(), c.text);
        ASSERT_EQ(::chmod(h.registry->Path().c_str(), c.mode), 0);
        ASSERT_EQ(::chown(h.registry->Path().c_str(), c.owner, 0), 0);
        ZMainController& ctl = h.Create();
        // Only level-0 lines stay at the next flush.
        ConfigureLog(true, h.host.LogFolder, 0, 3650, "");
        EXPECT_FALSE(P2PEActive.load()) << c.what;
        // A later reader meets the same refusal: it is not told again.
        std::string value;
        ctl.NoteRegistryResult(h.registry->ReadString(kVuqRegistryKey, "P2PEEnabled", value));
        h.Tick(3);
        EXPECT_EQ(h.CountLogged("Registry refused: "), 1) << c.what;
        EXPECT_EQ(h.CountLogged(c.reason), 1) << c.what;
        EXPECT_EQ(h.CountLogged(h.registry->Path()), 1) << c.what;
        EXPECT_EQ(h.CountLogged(" - running without the stored settings"), 1) << c.what;
        ASSERT_EQ(h.notices.shown.size(), 1u) << c.what;
        EXPECT_EQ(h.notices.shown[0].title, "Vuq by Tarvix");
        EXPECT_EQ(h.notices.shown[0].text.rfind("Unable to use the registry: ", 0), 0u) << c.what;
        EXPECT_NE(h.notices.shown[0].text.find(c.reason), std::string::npos) << c.what;
    }
    // A missing file, or a key not there, is no refusal.
    ControllerHarness h;
    h.Create();
    h.Tick(3);
    EXPECT_FALSE(h.Logged("Registry refused"));
    EXPECT_TRUE(h.notices.shown.empty());
}

TEST(Messages, PumpMessagesForZeroDispatchesOneWaitingMessage)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    int dispatched = 0;
    plat::Window window([&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        ++dispatched;
        return 0;
    });
    EXPECT_FALSE(c.PumpMessagesFor(0));
    ASSERT_TRUE(plat::PostMessage(window.Handle(), plat::kWmUser, 0, 0));
    ASSERT_TRUE(plat::PostMessage(window.Handle(), plat::kWmUser, 0, 0));
    EXPECT_TRUE(c.PumpMessagesFor(0));
    EXPECT_EQ(dispatched, 1);
}

TEST(RequestCounter, StartsAtOneAndWrapsAfter999999)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    EXPECT_EQ(c.NextRequestorReference(), "Vuq-00000001");
    EXPECT_EQ(c.NextRequestorReference(), "Vuq-00000002");
    Probe(c).FRequestCounter = 999998;
    EXPECT_EQ(c.NextRequestorReference(), "Vuq-00999999");
    EXPECT_EQ(c.NextRequestorReference(), "Vuq-00000001");
}

// The heartbeat goes out when the tray link has been silent for 300 whole seconds at a check.
struct HeartbeatCase {
    const char* name;
    std::int64_t lastSendAfterMs;  // the tray client's last send, after the controller's creation
    std::vector<std::int64_t> advancesMs;
    std::vector<std::size_t> sentAfterEach;
};

TEST(Heartbeat, GoesOutAfter300SilentSecondsAndNotAt299)
{
    const HeartbeatCase cases[] = {
        {"silent 300 s", 0, {300 * kSecond + 1}, {1}},
        {"silent 299 s, then checked 300 s later", 1001, {300 * kSecond + 1, 299 * kSecond, kSecond + 1}, {0, 0, 1}},
    };
    for (const HeartbeatCase& hc : cases) {
        SCOPED_TRACE(hc.name);
        ControllerHarness h;
        ZMainController& c = h.Create();
        Probe(c).State = stPause;  // a stand-in that does nothing: the start-up would make a tray client of its own
        auto* tray = new FakeServiceThread("TClient", {});
        Probe(c).FTrayClient.reset(tray);
        tray->lastSend = h.clock->SteadyNs() + hc.lastSendAfterMs * 1000000;
        for (std::size_t i = 0; i < hc.advancesMs.size(); ++i) {
            h.clock->AdvanceMs(hc.advancesMs[i]);
            h.Tick();
            EXPECT_EQ(tray->Outbox().size(), hc.sentAfterEach[i]) << "after advance " << i;
        }
    }
}

TEST(Heartbeat, CarriesThePortInUseOrPort0AfterAFailedSearch)
{
    for (auto [index, port] : {std::pair{0, 8089}, {3, 18766}, {4, 0}}) {
        ControllerHarness h;
        ZMainController& c = h.Create();
        Probe(c).State = stPause;  // a stand-in that does nothing: the start-up would make a tray client of its own
        auto* tray = new FakeServiceThread("TClient", {});
        Probe(c).FTrayClient.reset(tray);
        Probe(c).Tray.FirstPort();
        for (int i = 0; i < index; ++i) Probe(c).Tray.NextPort();
        h.clock->AdvanceMs(300 * kSecond + 1);
        h.Tick();
        ASSERT_EQ(tray->Outbox().size(), 1u);
        const ZVuqApiBuf sent = tray->Outbox()[0];
        EXPECT_EQ(sent.FunctionCode.str(), "00");
        EXPECT_EQ(sent.RequestorReference.str(), "Vuq-00000001");
        EXPECT_EQ(sent.SenderId(), "TzC/Vuq.revA");
        ZVuqControlBuf control;
        control.LoadFromText(URLDecode(sent.ControlText()));
        EXPECT_EQ(control.FunctionCode, cmtHeartbeatFromService);
        EXPECT_EQ(control.TrayAddress(), "127.0.0.1");
        EXPECT_EQ(control.TrayPort(), port) << "index " << index;
    }
}

// The heartbeat checked at the end of a step never replaces a record that step handed to the tray client and
// that still waits there to be sent: the TRAY CONNECT of a silent link's first probe goes out, not the beat.
TEST(Heartbeat, NeverReplacesARecordThatWaitsToBeSent)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    auto* tray = new FakeServiceThread("TClient", {});
    Probe(c).FTrayClient.reset(tray);
    tray->holdOutbox = true;
    h.clock->AdvanceMs(300 * kSecond + 1);
    Probe(c).State = stSendTrayConnect;
    c.StepState();
    EXPECT_EQ(Probe(c).State, stWaitTrayConnect);
    ZVuqControlBuf control;
    control.LoadFromText(URLDecode(tray->Held().ControlText()));
    EXPECT_EQ(control.FunctionCode, cmtTrayConnect);
    EXPECT_FALSE(h.Logged("HEARTBEAT"));

    // Once it has gone, the next check sends the beat.
    tray->holdOutbox = false;
    tray->SendHeld();
    Probe(c).State = stPause;
    h.clock->AdvanceMs(300 * kSecond + 1);
    h.Tick();
    ASSERT_EQ(tray->Outbox().size(), 2u);
    control.LoadFromText(URLDecode(tray->Outbox()[1].ControlText()));
    EXPECT_EQ(control.FunctionCode, cmtHeartbeatFromService);
}

TEST(Heartbeat, WithoutATrayClientNothingHappens)
{
    ControllerHarness h;
    Probe(h.Create()).State = stPause;
    h.clock->AdvanceMs(300 * kSecond + 1);
    h.Tick();
    EXPECT_FALSE(h.Logged("HEARTBEAT"));
}

TEST(Mailboxes, ANewerInvokeRequestOrSwipeReplacesAnUnreadOne)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    Probe(c).Boxes.ReceiveInvokeRequest(MakeApiRecord("00", "first"));
    Probe(c).Boxes.ReceiveInvokeRequest(MakeApiRecord("00", "second"));
    EXPECT_EQ(Probe(c).InvokeBuf.RequestorReference.str(), "second");
    EXPECT_TRUE(h.Logged("ReceiveInvokeRequest "));

    ZVuqControlBuf swipe = ZVuqControlBuf::New(cmtTrackRead);
    swipe.RequestorReference = "one";
    Probe(c).Boxes.ReceiveSwipe(swipe);
    swipe.FunctionCode = cmtMsrReadFailed;
    swipe.RequestorReference = "two";
    Probe(c).Boxes.ReceiveSwipe(swipe);
    EXPECT_EQ(Probe(c).DriverBuf.FunctionCode, cmtMsrReadFailed);
    EXPECT_EQ(Probe(c).DriverBuf.RequestorReference.str(), "two");
}

TEST(Mailboxes, EachCallbackFillsItsOwnMailbox)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    Probe(c).Boxes.ReceiveKwbReply(MakeApiRecord("C8", "kwb"));
    Probe(c).Boxes.ReceiveTrayMessage(MakeApiRecord("00", "tray"));
    Probe(c).Boxes.ReceiveTrayStatus(MakeApiRecord("00", "status"));
    Probe(c).Boxes.ReceiveUpdateResult(MakeApiRecord("0B", "update"));
    Probe(c).Boxes.ReceiveAlert(MakeApiRecord("C5", "alert"));
    EXPECT_EQ(Probe(c).KwbRxBuf.RequestorReference.str(), "kwb");
    EXPECT_EQ(Probe(c).TrayRxBuf.RequestorReference.str(), "tray");
    EXPECT_EQ(Probe(c).TrayStatusBuf.RequestorReference.str(), "status");
    EXPECT_EQ(Probe(c).UpdateRxBuf.RequestorReference.str(), "update");
    ASSERT_EQ(Probe(c).AlertQueue.size(), 1u);
    EXPECT_TRUE(h.Logged("RxTrayClient"));
    EXPECT_TRUE(h.Logged("RxTrayStatus"));
    Probe(c).Boxes.ReceiveBroadcastReply(MakeApiRecord("00", "bcast"));
    EXPECT_EQ(Probe(c).KwbRxBuf.RequestorReference.str(), "bcast");
}

TEST(Mailboxes, AReplyToAnEarlierRequestIsDroppedNotTaken)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    XMainMailboxes& boxes = Probe(c).Boxes;
    EXPECT_FALSE(boxes.TakeAnswer(boxes.KwbRxBuf, "Vuq-00000002"));  // empty
    Probe(c).Boxes.ReceiveKwbReply(MakeApiRecord("C8", "Vuq-00000001"));
    EXPECT_FALSE(boxes.TakeAnswer(boxes.KwbRxBuf, "Vuq-00000002"));
    EXPECT_TRUE(Probe(c).KwbRxBuf.ApiSignature.empty());
    EXPECT_TRUE(h.Logged("Dropped a stale reply Vuq-00000001 (waiting for Vuq-00000002)"));
    Probe(c).Boxes.ReceiveKwbReply(MakeApiRecord("C8", "Vuq-00000002"));
    EXPECT_TRUE(boxes.TakeAnswer(boxes.KwbRxBuf, "Vuq-00000002"));
    EXPECT_EQ(Probe(c).KwbRxBuf.ApiSignature.str(), "$");  // the wait reads it; the next send empties it
}

TEST(Alerts, AnAlertIsQueuedAsAnAlertRequest)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    c.AddAlert(1, "MANIFEST", "\"/opt/vuq/Manifest\" has failed validation");
    c.AddAlert(7, "USB", "second");
    ASSERT_EQ(Probe(c).AlertQueue.size(), 2u);
    ZVuqApiBuf alert;
    alert.LoadFromText(Probe(c).AlertQueue.front());
    EXPECT_EQ(alert.FunctionCode.str(), "C5");
    EXPECT_TRUE(alert.RequestorReference.empty());
    EXPECT_EQ(alert.AlertSource(), "VUQ");
    EXPECT_EQ(alert.AlertCode(), 1);
    EXPECT_EQ(alert.AlertCategory(), "MANIFEST");
    EXPECT_EQ(alert.AlertText(), "\"/opt/vuq/Manifest\" has failed validation");
}

TEST(History, LinesCarryTheTimeOfDay)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    Probe(c).Transaction.AddHistory("Card swiped");
    ASSERT_EQ(Probe(c).Transaction.FActivities.size(), 1u);
    const plat::LocalTime t = plat::ToLocalTime(h.clock->WallNs());
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02d:%02d:%02d ", t.hour, t.minute, t.second);
    EXPECT_EQ(Probe(c).Transaction.FActivities[0], std::string(expected) + "Card swiped");
}

TEST(Processes, ProcessRunningComparesFileNamesWithoutCase)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    h.processes.processes = {{10, "bash"}, {42, "VuqTray.EXE"}};
    EXPECT_TRUE(c.TrayRunning(true));
    EXPECT_TRUE(h.Logged("Process found VuqTray.EXE 42"));
    Probe(c).FShellPrograms = {"Menu21.exe"};
    EXPECT_FALSE(c.ShellRunning(true));
    EXPECT_TRUE(h.Logged("Process not found menu21.exe"));
}

TEST(Processes, ShellSearchStopsAtTheFirstShellAndLogsOnlyWhenTheAnswerChanges)
{
    ControllerHarness h;
    ZMainController& c = h.Create();
    h.processes.processes = {{7, "bash"}};
    EXPECT_FALSE(c.ShellRunning(true));
    EXPECT_FALSE(c.ShellRunning(true));
    EXPECT_EQ(h.CountLogged("Process not found "), 6);  // the six shell names, once
    h.processes.processes = {{7, "store21.exe"}, {8, "orpos_shell.exe"}};
    EXPECT_TRUE(c.ShellRunning(true));
    EXPECT_TRUE(c.ShellRunning(true));
    EXPECT_EQ(h.CountLogged("Process found store21.exe 7"), 1);
    EXPECT_FALSE(h.Logged("Process found orpos_shell"));
    EXPECT_EQ(h.CountLogged("Process not found "), 8);  // explorer and menu21 on the way to store21
}

// ----- starting programs -----

class HiddenProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = &h.Create();
        folder = h.root / "prog";
        program = folder + "/VuqRestart";
        command = folder + "/VUQRESTART.CMD";
        TempDir::WriteFile(program, "#!/bin/true\n");
        TempDir::WriteFile(command, "stop\n");
        ::chmod(folder.c_str(), 0755);
        ::chmod(program.c_str(), 0755);
        ::chmod(command.c_str(), 0644);
    }
    ControllerHarness h;
    ZMainController* c = nullptr;
    std::string folder, program, command;
};

TEST_F(HiddenProcess, StartsFromAnArgumentVectorHiddenAtHighPriority)
{
    c->StartHiddenProcess(program, "-file=" + command);
    ASSERT_EQ(h.spawner.calls.size(), 1u);
    EXPECT_EQ(h.spawner.calls[0].argv, (std::vector<std::string>{program, "-file=" + command}));
    EXPECT_TRUE(h.spawner.calls[0].options.hidden);
    EXPECT_TRUE(h.spawner.calls[0].options.raisePriority);
}

TEST_F(HiddenProcess, RefusesCommandLinesOver127Characters)
{
    const std::string arguments(127 - program.size(), 'a');  // program + blank + this = 128
    c->StartHiddenProcess(program, arguments);
    EXPECT_TRUE(h.spawner.calls.empty());
    EXPECT_TRUE(h.Logged("Command line too long (128 characters, at most 127)"));
    c->StartHiddenProcess(program, arguments.substr(1));
    EXPECT_EQ(h.spawner.calls.size(), 1u);
}

TEST_F(HiddenProcess, AFailedStartIsReportedOnStandardOutput)
{
    h.spawner.answer = plat::SpawnResult{-1, ENOENT, "no such file"};
    testing::internal::CaptureStdout();
    c->StartHiddenProcess(program, "-file=x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CreateProcess error calling \"" + program + " -file=x\"\n");
}

TEST(HiddenProcessTrust, APrivilegedStartRunsOnlyFilesNobodyElseMayChange)
{
    struct Case {
        const char* name;
        mode_t folderMode, programMode, commandMode;
        bool started;
    } cases[] = {
        {"all sound", 0755, 0755, 0644, true},
        {"folder writable by the group", 0775, 0755, 0644, false},
        {"program writable by others", 0755, 0757, 0644, false},
        {"command file writable by others", 0755, 0755, 0666, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        ControllerHarness h;
        h.host.TrustedOwner = ::geteuid();
        ZMainController& c = h.Create();
        const std::string folder = h.root / "prog", program = folder + "/VuqRestart",
                          command = folder + "/VUQRESTART.CMD";
        TempDir::WriteFile(program, "x");
        TempDir::WriteFile(command, "x");
        ::chmod(folder.c_str(), t.folderMode);
        ::chmod(program.c_str(), t.programMode);
        ::chmod(command.c_str(), t.commandMode);
        c.StartHiddenProcess(program, "-file=" + command);
        EXPECT_EQ(h.spawner.calls.size(), t.started ? 1u : 0u);
        EXPECT_EQ(h.Logged("Refused to start"), !t.started);
        ::chmod(folder.c_str(), 0755);
    }
}

// ----- process-wide handlers -----

TEST(FatalSignals, EachWritesTheFatalLineAndEndsTheProcessWithItsSignal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        EXPECT_EXIT(
            {
                ZMainController::InstallFatalExceptionFilter();
                ::raise(signo);
            },
            testing::KilledBySignal(signo), "Win32 Fatal Exception")
            << strsignal(signo);
    }
}

TEST(FatalSignals, TheLineAlsoReachesTheFileOpenedInAdvance)
{
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see the parent's folder
    TempDir dir;
    const std::string file = dir / "SVFATAL.TXT";
    EXPECT_EXIT(
        {
            ZMainController::InstallFatalExceptionFilter();
            plat::OpenFatalSignalFile(file);
            ::raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(TempDir::ReadFile(file), "Fatal     \tWin32 Fatal Exception\r\n");
}

TEST(ApplicationExceptions, AreLoggedWithTheTimeAndTheProgramGoesOn)
{
    plat::ScopedFakeClock clock;
    LogCapture log(3, "", "Vuq", "SV");
    ApplicationException("bad cast");
    const plat::LocalTime t = plat::ToLocalTime(clock->WallNs());
    char expected[64];
    std::snprintf(expected, sizeof expected, "%02d/%02d %02d:%02d:%02d bad cast", t.month, t.day, t.hour, t.minute,
                  t.second);
    bool found = false;
    for (const std::string& line : log.Lines())
        if (line.rfind("Exception ", 0) == 0 && line.find(expected) != std::string::npos) found = true;
    EXPECT_TRUE(found) << expected;
}

}  // namespace
