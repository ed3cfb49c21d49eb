// The controller's states: alerts, the update shutdown and the log-off shutdown.
#include <string>
#include <string_view>

#include "core/Errors.h"
#include "core/Format.h"
#include "core/RestartResult.h"
#include "core/TextHelpers.h"
#include "core/TrayEnvelope.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/FileTrust.h"
#include "platform/Paths.h"
#include "service/controller/MainController.h"

namespace {

constexpr std::uint16_t kAlertSeconds = 30;
constexpr std::uint16_t kShutdownSeconds = 12;
constexpr std::uint16_t kRestartPauseMs = 10000;

}  // namespace

void ZMainController::SendTrayShutdown(std::uint8_t WaitState)
{
    TrayTxControl = ZVuqControlBuf::New(cmtShutdown);
    SendToTray("TxTray ", true, "", true, WaitState, kShutdownSeconds);
}

void ZMainController::RequeueAlert()
{
    if (FAlertAttempts < kAlertAttempts) {
        std::lock_guard guard(MainCS);
        AlertQueue.push_front(FAlertText);
        FAlertRequeued = true;
    }
    Log(FAlertRequeued ? Format("Alert queued again (attempt %d of %d)", FAlertAttempts, kAlertAttempts)
                       : Format("Alert dropped after %d attempts", FAlertAttempts),
        FAlertRequeued ? llInfo : llError);
}

bool ZMainController::StepSendAlert()
{
    std::string text;
    {
        std::lock_guard guard(MainCS);
        // Alerts wait while the gateway is unknown; none is taken then.
        if (!AlertQueue.empty() && FParams.FKwbPort > 0 && !FParams.FKwbAddress.empty()) {
            text = AlertQueue.front();
            AlertQueue.pop_front();
        }
    }
    if (text.empty()) {
        SetState("NoAlert", stReady);
        return true;
    }
    FAlertAttempts = FAlertRequeued && text == FAlertText ? FAlertAttempts + 1 : 1;
    FAlertRequeued = false;
    FAlertText = text;

    ZVuqApiBuf alert;
    alert.LoadFromText(text);
    FTransaction.AddHistory(alert.AlertText());
    if (FSysLog) FSysLog->ReportWarning(alert.AlertText());
    KwbTxControl = ZVuqControlBuf::New(cmtIdentity);
    KwbTxControl.SetKwbAddress(FParams.FKwbAddress);
    KwbTxControl.SetKwbPort(FParams.FKwbPort);
    FGateway.Prepare("C5", NextRequestorReference(), false, &alert);
    HandKwbRequest(FKwbClient.get(), kAlertSeconds, stWaitAlert, false, "SendAlert");
    return true;
}

bool ZMainController::StepWaitAlert()
{
    ZVuqApiBuf reply;
    if (!FGateway.TakeAnswer(reply)) {
        if (!DeadlinePassed(FDeadline)) return false;
        RequeueAlert();
        GatewayTimeoutPath("no response from KWB for ALERT request", "AlertError @5938", "AlertError @5939");
        return true;
    }
    Log(reply.LongTrace("Rx"), llInfo);
    FGateway.Decode(reply);
    if (reply.ErrorIndicator == "N") {
        FTransaction.ClearTargets();
        {
            std::lock_guard guard(MainCS);
            KwbRxBuf.Clear();
        }
        SetState("WaitAlert", stReady);
        return true;
    }
    RequeueAlert();
    GatewayErrorPath(reply, "AlertError @5928", "AlertError @5930", "AlertError @5931");
    return true;
}

bool ZMainController::StepSendShutdown()
{
    if (RequireTrayLink()) SendTrayShutdown(stWaitShutdown);
    return true;
}

bool ZMainController::StepWaitShutdown()
{
    if (FTray.TakeAnswer("", true, "RxTray ")) {
        SetState("WaitShutdown", stShutdownStart);
        return true;
    }
    if (!DeadlinePassed(FDeadline)) return false;
    Log("not ready", llError);
    SetState("Timeout", stNotReady);
    return true;
}

bool ZMainController::StepShutdownStart()
{
    if (WriteRestartCommand()) {
        SetDeadline(FDeadline, kRestartWaitSeconds);
        SetState("ShutdownStart", stShutdownWaiting);
    } else {
        // Nothing will stop and restart the service: it goes on with the files it has.
        SetState("RestartFailed", stWaitExplorer);
    }
    return true;
}

// The service frame lets VuqRestart stop the service in this state. When it has not within the bound, the
// update is given up and the service starts over: threads, manifest check, tray.
bool ZMainController::StepShutdownWaiting()
{
    if (!DeadlinePassed(FDeadline)) return false;
    const std::string failure = Format("VuqRestart did not stop the service within %d seconds: the received update "
                                       "is not installed",
                                       static_cast<int>(kRestartWaitSeconds));
    Log(failure, llError);
    if (FSysLog) FSysLog->ReportError(failure);
    // VuqRestart refused the update without stopping the service: its own word says why.
    if (!QueueRestartResult()) AddAlert(kRestartFailedAlertCode, "UPDATE", failure);
    EndAllThreads();
    SetState("RestartTimeout", stStartup);
    return true;
}

bool ZMainController::QueueRestartResult()
{
    std::string why;
    const std::optional<std::string> result = TakeRestartResult(FHost.ProgramFolder + kRestartResultFile,
                                                                plat::EffectiveUser(), why);
    if (!why.empty()) Log(why, llError);
    if (!result) return false;
    Log(*result, llError);
    AddAlert(kRestartFailedAlertCode, "UPDATE", *result);
    return true;
}

bool ZMainController::StepSendShutdownLogout()
{
    if (FTray.Connected()) {
        SendTrayShutdown(stWaitShutdownLogout);
        return true;
    }
    Log("not ready", llError);
    // A deadline that has passed already, so the wait ends at its next step whatever an earlier state left.
    FDeadline = plat::CurrentClock().SteadyNs() - 1;
    SetState("NotHandled", stWaitShutdownLogout);
    return true;
}

bool ZMainController::StepWaitShutdownLogout()
{
    if (FTray.TakeAnswer("", true, "RxTray ")) {
        SetState("WaitShutdownLogout", stWaitExplorer);
        return true;
    }
    if (!DeadlinePassed(FDeadline)) return false;
    Log("not ready", llError);
    SetState("Timeout", stWaitExplorer);
    return true;
}

bool ZMainController::WriteRestartCommand()
{
    const std::string& folder = FHost.ProgramFolder;
    const std::string path = folder + kRestartCommandFile;
    std::string text = std::string("1.0 ") + kRestartCommandFile + "\r\n";
    if (Mode == 1) {
        text += "service=frmVuqService\r\n";
    } else {
        const std::string program = plat::ProgramPath();
        text += "foreground=" + folder + program.substr(program.rfind('/') + 1) + "\r\n";
    }
    std::string list;
    {
        std::lock_guard guard(MainCS);
        list = UpdateRxBuf.ControlText();
    }
    int i = 0;
    ForEachLine(list, [&](std::string_view line) {
        if (line.empty()) return;
        const std::string full(line);
        const std::size_t slash = full.rfind('/');
        const std::string fileFolder = full.substr(0, slash + 1), coded = full.substr(slash + 1);
        const std::string name = DecodeUpdateFileName(coded);
        Log(Format("update[%4.4d] = \"%s\"  delete %s  rename %s to %s", ++i, fileFolder.c_str(), name.c_str(),
                   coded.c_str(), name.c_str()),
            llDebug);
        text += "delete\r\npath=" + fileFolder + "\r\nname=" + name + "\r\nrename\r\npath=" + fileFolder +
                "\r\nsource=" + coded + "\r\ntarget=" + name + "\r\n";
    });
    // Written whole under a temporary name: VuqRestart never reads half a file.
    plat::ReplaceOptions options;
    options.mode = 0644;
    std::string error;
    if (!plat::ReplaceFile(path, text, options, error)) throw EVuqError(error);
    {
        std::lock_guard guard(MainCS);
        UpdateRxBuf.Clear();
    }
    Log("Pause 10 seconds before spawning VuqRestart.exe", llDetail);
    PumpMessagesFor(kRestartPauseMs);
    const std::string program = folder + kRestartProgram, arguments = "-file=" + path;
    if (StartHiddenProcess(program, arguments)) {
        if (FSysLog)
            FSysLog->ReportInformation(Format("The update was handed to %s (%s): it stops the service, installs the "
                                              "files and starts the service again",
                                              kRestartProgram, path.c_str()));
        return true;
    }
    const std::string failure = Format("CreateProcess error calling \"%s %s\"", program.c_str(), arguments.c_str());
    Log(failure, llError);
    if (FSysLog) FSysLog->ReportError(failure);
    AddAlert(kRestartFailedAlertCode, "UPDATE",
             "VuqRestart could not be started: the received update is not installed");
    return false;
}
