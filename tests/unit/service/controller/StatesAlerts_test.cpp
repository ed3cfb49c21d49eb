// The alert states and the shutdown states, one step at a time on the fake clock, with fake gateway and tray
// clients: alerts go out oldest first only while the gateway is known, one that failed (not delivered, refused, not
// answered) goes back to the queue a bounded number of times; the update shutdown writes the restart command file and
// starts VuqRestart after its pause, and a failed start, or a VuqRestart that never stops the service, is reported
// rather than waited on for good; the log-off shutdown.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/RestartResult.h"
#include "core/TextHelpers.h"
#include "core/TrayEnvelope.h"
#include "core/_VuqClasses.h"
#include "platform/EventLog.h"
#include "platform/Paths.h"
#include "service/controller/MainController.h"
#include "support/ControllerHarness.h"
#include "support/ServiceLog.h"
#include "support/TempDir.h"

namespace {

const std::string kSessionKey(32, 'k');

class SideStates : public ::testing::Test {
public:
    SideStates()
    {
        c = &h.Create();
        Probe(c).State = stPause;  // nothing of the start-up runs
        gateway = new FakeServiceThread("Client", {});
        Probe(c).FKwbClient.reset(gateway);
        tray = new FakeServiceThread("TClient", {});
        Probe(c).FTrayClient.reset(tray);
        Probe(c).Tray.TakeSessionKey(kSessionKey);
        Probe(c).Parameters.FKwbAddress = "10.1.2.3";
        Probe(c).Parameters.FKwbPort = 17476;
    }
    void Run(std::uint8_t state)
    {
        Probe(c).State = state;
        c->StepState();
    }
    void AnswerGateway(const ZVuqApiBuf& reply)
    {
        Probe(c).Boxes.ReceiveKwbReply(reply);  // as the gateway client's callback does
    }
    ZVuqApiBuf Reply(std::int32_t error = 0)
    {
        ZVuqApiBuf r = MakeApiRecord("C5", gateway->Outbox().back().RequestorReference.str());
        if (error != 0) r.SetError(error, 0, "ERROR", "the reason");
        return r;
    }
    // Any message from the tray.
    void AnswerTray()
    {
        ZVuqControlBuf control = ZVuqControlBuf::New(cmtShutdown);
        ZTrayEnvelope envelope;
        ZVuqApiBuf record = MakeApiRecord("01", "");
        record.SetControlText(envelope.Seal(control.SaveToText(), kSessionKey));
        Probe(c).Boxes.ReceiveTrayMessage(record);
    }
    // Steps while another thread moves the fake clock, until the state has left `state`.
    void TickThrough(std::uint8_t state)
    {
        std::atomic<bool> done{false};
        std::thread mover([&] {
            while (!done) {
                h.clock->AdvanceMs(500);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        while (Probe(c).State == state) c->StepState();
        done = true;
        mover.join();
    }
    std::string CommandFile() { return h.host.ProgramFolder + "VUQRESTART.CMD"; }
    void ReceivedUpdate(const std::vector<std::string>& coded)
    {
        std::string list;
        for (const std::string& name : coded) list += h.host.ProgramFolder + name + "\r\n";
        ZVuqApiBuf result = MakeApiRecord("0B", "VuqSETUPDATE");
        result.SetControlText(list);
        std::lock_guard guard(Probe(c).MainCS);
        CopyRecordByText(Probe(c).UpdateRxBuf, result);
    }

    ControllerHarness h;
    ZMainController* c = nullptr;
    FakeServiceThread* gateway = nullptr;
    FakeServiceThread* tray = nullptr;
};

TEST_F(SideStates, AlertsGoOutOldestFirstOnlyWhileTheGatewayIsKnown)
{
    c->AddAlert(91, "SECURITY", "first");
    c->AddAlert(1, "MANIFEST", "second");
    Probe(c).Parameters.FKwbPort = 0;
    Run(stSendAlert);
    EXPECT_EQ(Probe(c).State, stReady);
    EXPECT_TRUE(gateway->Outbox().empty());
    EXPECT_EQ(Probe(c).AlertQueue.size(), 2u);

    Probe(c).Parameters.FKwbPort = 17476;
    for (const char* text : {"first", "second"}) {
        Run(stSendAlert);
        ASSERT_EQ(Probe(c).State, stWaitAlert);
        EXPECT_TRUE(h.Logged("Changing State from SendAlert to WaitAlert \"SendAlert\""));
        const ZVuqApiBuf sent = gateway->Outbox().back();
        EXPECT_EQ(sent.FunctionCode.str(), "C5");
        EXPECT_EQ(sent.SenderId(), "TzC/Vuq.revA");
        EXPECT_EQ(sent.AlertText(), text);
        EXPECT_EQ(sent.AlertSource(), "VUQ");
        ZVuqControlBuf control;
        control.LoadFromText(URLDecode(sent.ControlText()));
        EXPECT_EQ(control.FunctionCode, cmtIdentity);
        EXPECT_EQ(control.KwbAddress(), "10.1.2.3");
        EXPECT_EQ(control.KwbPort(), 17476);
        AnswerGateway(Reply());
        c->StepState();
        EXPECT_EQ(Probe(c).State, stReady);
    }
    EXPECT_EQ(gateway->Outbox()[0].RequestorReference.str(), "Vuq-00000001");
    EXPECT_EQ(gateway->Outbox()[1].RequestorReference.str(), "Vuq-00000002");
    EXPECT_TRUE(Probe(c).AlertQueue.empty());
}

// An alert that did not reach the gateway, was refused by it or was not answered within 30 s goes back to the
// front of the queue, and is dropped after a bounded number of attempts.
TEST_F(SideStates, AnAlertThatFailedIsQueuedAgainAFewTimes)
{
    enum XFailure { CantConnect, Refused, Unanswered };
    for (XFailure failure : {CantConnect, Refused, Unanswered}) {
        SCOPED_TRACE(failure);
        Probe(c).AlertQueue.clear();
        c->AddAlert(91, "SECURITY", "undelivered");
        c->AddAlert(92, "SECURITY", "later");
        for (int attempt = 1; attempt <= ZMainController::kAlertAttempts; ++attempt) {
            SCOPED_TRACE(attempt);
            Run(stSendAlert);
            ASSERT_EQ(Probe(c).State, stWaitAlert);
            EXPECT_EQ(gateway->Outbox().back().AlertText(), "undelivered");
            EXPECT_EQ(Probe(c).AlertQueue.size(), 1u);
            if (failure == Unanswered) {
                h.clock->AdvanceMs(30 * 1000 + 1);
            } else {
                AnswerGateway(Reply(failure == CantConnect ? 12001 : 9001));
            }
            c->StepState();
            EXPECT_EQ(Probe(c).State, stSendTrayMessage);
            EXPECT_EQ(Probe(c).NextState, failure == CantConnect ? stCantConnect : stNotAvailable);
            EXPECT_EQ(Probe(c).AlertQueue.size(), attempt < ZMainController::kAlertAttempts ? 2u : 1u);
            Probe(c).NextState = stCount;
            Probe(c).Transaction.FMessages.clear();
        }
        EXPECT_EQ(h.CountLogged("Alert dropped after 3 attempts"), static_cast<int>(failure) + 1);
        Run(stSendAlert);
        EXPECT_EQ(gateway->Outbox().back().AlertText(), "later");
    }
}

TEST_F(SideStates, AnUnansweredAlertTimesOutAfter30Seconds)
{
    c->AddAlert(91, "SECURITY", "unanswered");
    Run(stSendAlert);
    h.clock->AdvanceMs(29000);
    c->StepState();
    EXPECT_EQ(Probe(c).State, stWaitAlert);
    h.clock->AdvanceMs(1001);
    c->StepState();
    EXPECT_EQ(Probe(c).State, stSendTrayMessage);
    EXPECT_EQ(Probe(c).NextState, stNotAvailable);
    EXPECT_TRUE(h.Logged("no response from KWB for ALERT request"));
}

TEST_F(SideStates, TheUpdateClientsAlertJoinsTheQueueAndItsResultFillsTheMailbox)
{
    ZVuqApiBuf alert = MakeApiRecord("C5", "");
    alert.SetAlertText("Update refused: the update holds no Manifest");
    Probe(c).Boxes.ReceiveUpdateResult(alert);
    ASSERT_EQ(Probe(c).AlertQueue.size(), 1u);
    EXPECT_NE(Probe(c).UpdateRxBuf.ApiSignature.str(), "$");
    Probe(c).Boxes.ReceiveUpdateResult(MakeApiRecord("0B", "VuqSETUPDATE"));
    EXPECT_EQ(Probe(c).UpdateRxBuf.ApiSignature.str(), "$");
    EXPECT_EQ(Probe(c).AlertQueue.size(), 1u);
}

TEST_F(SideStates, AnUpdateShutsTheTrayDownWritesTheCommandFileAndStartsVuqRestart)
{
    ReceivedUpdate({"Vuq_e.ex_", "VuqTray_e.ex_"});
    tray->connected = false;
    Run(stSendShutdown);
    EXPECT_EQ(Probe(c).State, stNotReady);
    EXPECT_EQ(Probe(c).UpdateRxBuf.ApiSignature.str(), "$");  // kept for the next try

    tray->connected = true;
    Run(stSendShutdown);
    ASSERT_EQ(Probe(c).State, stWaitShutdown);
    const ZVuqApiBuf sent = tray->Outbox().back();
    EXPECT_EQ(sent.FunctionCode.str(), "01");
    std::string opened;
    ASSERT_TRUE(ZTrayEnvelope::Open(sent.ControlText(), kSessionKey, opened));
    ZVuqControlBuf control;
    control.LoadFromText(opened);
    EXPECT_EQ(control.FunctionCode, cmtShutdown);
    AnswerTray();
    c->StepState();
    ASSERT_EQ(Probe(c).State, stShutdownStart);

    TickThrough(stShutdownStart);
    EXPECT_EQ(Probe(c).State, stShutdownWaiting);
    const std::string folder = h.host.ProgramFolder;
    const std::string expected = "1.0 VUQRESTART.CMD\r\nservice=frmVuqService\r\n"
                                 "delete\r\npath=" +
                                 folder + "\r\nname=Vuq.exe\r\nrename\r\npath=" + folder +
                                 "\r\nsource=Vuq_e.ex_\r\ntarget=Vuq.exe\r\n"
                                 "delete\r\npath=" +
                                 folder + "\r\nname=VuqTray.exe\r\nrename\r\npath=" + folder +
                                 "\r\nsource=VuqTray_e.ex_\r\ntarget=VuqTray.exe\r\n";
    EXPECT_EQ(TempDir::ReadFile(CommandFile()), expected);
    ASSERT_EQ(h.spawner.calls.size(), 1u);
    EXPECT_EQ(h.spawner.calls[0].argv, (std::vector<std::string>{folder + "VuqRestart", "-file=" + CommandFile()}));
    EXPECT_TRUE(h.Logged("Pause 10 seconds before spawning VuqRestart.exe"));
    EXPECT_TRUE(h.Logged("update[0001] = \"" + folder + "\"  delete Vuq.exe  rename Vuq_e.ex_ to Vuq.exe"));
    EXPECT_NE(Probe(c).UpdateRxBuf.ApiSignature.str(), "$");
    // VuqRestart stops the service in this state.
    h.clock->AdvanceMs(60000);
    c->StepState();
    EXPECT_EQ(Probe(c).State, stShutdownWaiting);
}

// The update's road reaches the event log once at each step, however often the tray shutdown is tried:
// received, handed to VuqRestart; and a refused one as an error.
TEST_F(SideStates, AnUpdateIsToldToTheEventLogOnceWhenReceivedHandedOverOrRefused)
{
    auto Events = [&] { return TempDir::ReadFile(plat::EventLogFile(h.host.EventLogFolder, "Vuq")); };
    ZVuqApiBuf result = MakeApiRecord("0B", "VuqSETUPDATE");
    result.SetControlText(h.host.ProgramFolder + "Vuq_e.ex_\r\n" + h.host.ProgramFolder + "VuqTray_e.ex_\r\n");
    Probe(c).Boxes.ReceiveUpdateResult(result);  // as the update client's callback does
    c->ProcessStates();
    c->ProcessStates();
    tray->connected = false;
    Run(stSendShutdown);
    ASSERT_EQ(Probe(c).State, stNotReady);
    tray->connected = true;
    Run(stSendShutdown);
    AnswerTray();
    c->StepState();
    TickThrough(stShutdownStart);
    ASSERT_EQ(Probe(c).State, stShutdownWaiting);
    const std::string received =
        "\tInformation\t0x20000001\tAn update of 2 files was received: it is handed to VuqRestart once the tray is "
        "closed\n";
    const std::string handed = "\tInformation\t0x20000001\tThe update was handed to VuqRestart (" + CommandFile() +
                               "): it stops the service, installs the files and starts the service again\n";
    EXPECT_EQ(CountOf(Events(), received), 1u) << Events();
    EXPECT_EQ(CountOf(Events(), handed), 1u) << Events();
    EXPECT_NE(InOrder(Events(), {received, handed}), std::string::npos);

    ZVuqApiBuf alert;
    alert.FillAlert(2, "UPDATE", "Update refused: the update holds no Manifest");
    Probe(c).Boxes.ReceiveUpdateResult(alert);
    c->ProcessStates();
    c->ProcessStates();
    EXPECT_EQ(CountOf(Events(), "\tError\t0x20000001\tUpdate refused: the update holds no Manifest\n"), 1u) << Events();
}

TEST_F(SideStates, AVuqRestartThatNeverStopsTheServiceIsGivenUpAfterFiveMinutesAndTheServiceStartsOver)
{
    ReceivedUpdate({"Vuq_e.ex_"});
    Probe(c).State = stShutdownStart;
    TickThrough(stShutdownStart);
    ASSERT_EQ(Probe(c).State, stShutdownWaiting);
    h.clock->AdvanceMs(299 * 1000);
    c->StepState();
    EXPECT_EQ(Probe(c).State, stShutdownWaiting);
    EXPECT_TRUE(Probe(c).AlertQueue.empty());

    h.clock->AdvanceMs(1001);
    c->StepState();
    EXPECT_EQ(Probe(c).State, stStartup);
    const std::string failure =
        "VuqRestart did not stop the service within 300 seconds: the received update is not installed";
    EXPECT_EQ(h.CountLines(failure), 1);
    EXPECT_NE(TempDir::ReadFile(plat::EventLogFile(h.host.EventLogFolder, "Vuq")).find(failure), std::string::npos);
    ASSERT_EQ(Probe(c).AlertQueue.size(), 1u);
    ZVuqApiBuf alert;
    alert.LoadFromText(Probe(c).AlertQueue.front());
    EXPECT_EQ(alert.AlertCode(), ZMainController::kRestartFailedAlertCode);
    EXPECT_EQ(alert.AlertCategory(), "UPDATE");
    EXPECT_EQ(alert.AlertText(), failure);
    // The threads it had are gone; the start-up makes new ones and the service runs again.
    EXPECT_EQ(Probe(c).FKwbClient, nullptr);
    EXPECT_EQ(Probe(c).FTrayClient, nullptr);
    c->StepState();
    EXPECT_EQ(Probe(c).State, stValidateManifest);
    c->StepState();
    EXPECT_EQ(Probe(c).State, stInitialize);
    c->StepState();
    EXPECT_EQ(Probe(c).State, stWaitExplorer);
}

// VuqRestart hands an update it did not install back in VUQRESTART.OUT; the service, starting again, queues
// it as an UPDATE alert and deletes it. Only a file of the service's account that nobody else may change,
// within its bound, counts.
TEST_F(SideStates, AnUpdateVuqRestartDidNotInstallIsAlertedWhenTheServiceStarts)
{
    const std::string result = h.host.ProgramFolder + kRestartResultFile;
    const std::string undone = "The new build of the service frmVuqService did not run: VuqRestart put the installed "
                               "files back and started the old build; the received update is not installed";
    const struct {
        const char* name;
        std::string content;
        mode_t mode;
        uid_t owner;
        std::string alert;  // empty: none, and the file stays
    } cases[] = {
        {"an undone update", undone + "\n", 0644, ::geteuid(), undone},
        {"a refused one, only the first line counts, control characters shown",
         "VuqRestart refused\x01 the restart command file\nsecond line\n", 0600, ::geteuid(),
         "VuqRestart refused? the restart command file"},
        {"writable by others", undone, 0666, ::geteuid(), ""},
        {"writable by the group", undone, 0664, ::geteuid(), ""},
        {"another account's", undone, 0644, 65534, ""},
        {"larger than its bound", std::string(kMaxRestartResult + 1, 'x'), 0644, ::geteuid(), ""},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        TempDir::WriteFile(result, t.content);
        ASSERT_EQ(::chmod(result.c_str(), t.mode), 0);
        ASSERT_EQ(::chown(result.c_str(), t.owner, t.owner), 0);
        Probe(c).AlertQueue.clear();
        Run(stStartup);
        EXPECT_EQ(Probe(c).State, stValidateManifest);
        if (t.alert.empty()) {
            EXPECT_TRUE(Probe(c).AlertQueue.empty());
            EXPECT_TRUE(std::filesystem::exists(result));
            std::filesystem::remove(result);
        } else {
            ASSERT_EQ(Probe(c).AlertQueue.size(), 1u);
            ZVuqApiBuf alert;
            alert.LoadFromText(Probe(c).AlertQueue.front());
            EXPECT_EQ(alert.AlertCode(), ZMainController::kRestartFailedAlertCode);
            EXPECT_EQ(alert.AlertCategory(), "UPDATE");
            EXPECT_EQ(alert.AlertText(), t.alert);
            EXPECT_TRUE(h.Logged(t.alert));
            EXPECT_FALSE(std::filesystem::exists(result));
        }
    }
    // Without a result nothing is queued.
    Probe(c).AlertQueue.clear();
    Run(stStartup);
    EXPECT_TRUE(Probe(c).AlertQueue.empty());
}

// A VuqRestart that refused the update without stopping the service: given up after five minutes, the alert
// carries VuqRestart's reason, once.
TEST_F(SideStates, AGivenUpRestartCarriesVuqRestartsReasonWhenItGaveOne)
{
    ReceivedUpdate({"Vuq_e.ex_"});
    Probe(c).State = stShutdownStart;
    TickThrough(stShutdownStart);
    ASSERT_EQ(Probe(c).State, stShutdownWaiting);
    const std::string refused = "VuqRestart refused the restart command file: the received update is not installed";
    TempDir::WriteFile(h.host.ProgramFolder + kRestartResultFile, refused + "\n");
    h.clock->AdvanceMs(300 * 1000 + 1);
    c->StepState();
    ASSERT_EQ(Probe(c).State, stStartup);
    c->StepState();
    ASSERT_EQ(Probe(c).AlertQueue.size(), 1u);
    ZVuqApiBuf alert;
    alert.LoadFromText(Probe(c).AlertQueue.front());
    EXPECT_EQ(alert.AlertText(), refused);
}

TEST_F(SideStates, RunningInTheForegroundTheCommandFileNamesTheProgram)
{
    Probe(c).Mode = 0;
    ReceivedUpdate({"Vuq_e.ex_"});
    Probe(c).State = stShutdownStart;
    TickThrough(stShutdownStart);
    const std::string program = plat::ProgramPath();
    const std::string text = TempDir::ReadFile(CommandFile());
    EXPECT_EQ(text.substr(0, text.find("\r\ndelete")),
              "1.0 VUQRESTART.CMD\r\nforeground=" + h.host.ProgramFolder + program.substr(program.rfind('/') + 1));
}

TEST_F(SideStates, AFailedStartOfVuqRestartIsReportedAndTheServiceGoesOn)
{
    h.spawner.answer = plat::SpawnResult{-1, ENOENT, "no such file"};
    ReceivedUpdate({"Vuq_e.ex_"});
    testing::internal::CaptureStdout();
    Probe(c).State = stShutdownStart;
    TickThrough(stShutdownStart);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Probe(c).State, stWaitExplorer);
    ASSERT_EQ(Probe(c).AlertQueue.size(), 1u);
    ZVuqApiBuf alert;
    alert.LoadFromText(Probe(c).AlertQueue.front());
    EXPECT_EQ(alert.AlertCode(), ZMainController::kRestartFailedAlertCode);
    EXPECT_EQ(alert.AlertCategory(), "UPDATE");
    EXPECT_TRUE(h.Logged("CreateProcess error calling"));
}

TEST_F(SideStates, TheLogOffShutdownReturnsToTheShellWaitWithOrWithoutTheTray)
{
    tray->connected = true;
    Run(stSendShutdownLogout);
    ASSERT_EQ(Probe(c).State, stWaitShutdownLogout);
    AnswerTray();
    c->StepState();
    EXPECT_EQ(Probe(c).State, stWaitExplorer);

    // No answer: the 12 s deadline.
    Run(stSendShutdownLogout);
    h.clock->AdvanceMs(11000);
    c->StepState();
    EXPECT_EQ(Probe(c).State, stWaitShutdownLogout);
    h.clock->AdvanceMs(1001);
    c->StepState();
    EXPECT_EQ(Probe(c).State, stWaitExplorer);

    // No tray: over at the next step, whatever deadline an earlier state left.
    tray->connected = false;
    Probe(c).State = stSendShutdownLogout;
    SetDeadline(Probe(c).FDeadline, 600);
    c->StepState();
    EXPECT_EQ(Probe(c).State, stWaitShutdownLogout);
    c->StepState();
    EXPECT_EQ(Probe(c).State, stWaitExplorer);
    EXPECT_TRUE(h.Logged("not ready"));
}

}  // namespace
