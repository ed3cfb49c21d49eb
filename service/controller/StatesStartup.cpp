// The controller's states: start-up, the shell and tray search, the tray session and its keys, the
// not-ready pause and the error state.
#include <exception>
#include <memory>

#include "core/BigIntRsa.h"
#include "core/Format.h"
#include "core/IpHlpApi.h"
#include "core/_VuqClasses.h"
#include "platform/Clock.h"
#include "platform/SecureRandom.h"
#include "service/controller/MainController.h"
#include "service/ManifestManager.h"
#include "service/ReleaseSignature.h"

namespace {

constexpr std::uint16_t kShellLateSeconds = 18;  // the wait for the tray once a shell came up after the start
constexpr std::uint16_t kTrayPauseSeconds = 5;
constexpr std::uint16_t kAnswerSeconds = 5;
constexpr std::uint16_t kErrorLineSeconds = 10;
constexpr std::size_t kSessionKeyBytes = 32;

std::string NameList(const std::vector<std::string>& names)
{
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return list;
}

}  // namespace

bool ZMainController::ValidateManifest(std::string& Message)
{
    Message.clear();
    std::string folder = FHost.ProgramFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const bool ownKey = !FHost.ManifestModulus.empty();
    ZManifestManager manager(folder, [this](const std::string& t, int l) { Log(t, l); });
    manager.Validate(ownKey ? FHost.ManifestExponent : ZManifestManager::BuiltInExponent(),
                     ownKey ? FHost.ManifestModulus : ZManifestManager::BuiltInModulus(), true);
    // A folder installed with a Release.sig must also match it: the Manifest's CRCs can be forged.
    bool signedRelease = false;
    std::string why;
    const bool releaseValid = manager.IsValid() &&
                              CheckReleaseFolder(folder,
                                                 FHost.ReleaseKey.empty() ? BuiltInReleaseKey() : FHost.ReleaseKey,
                                                 signedRelease, why);
    if (releaseValid) {
        Log(Format("Manifest verified for %s", folder.c_str()), llInfo);
        if (signedRelease) Log(Format("Release.sig verified for %s", folder.c_str()), llInfo);
        return true;
    }
    Message = manager.IsValid()
                  ? Format("\"%s%s\" has failed validation: %s", folder.c_str(), kReleaseSignatureFile, why.c_str())
                  : Format("\"%sManifest\" has failed validation", folder.c_str());
    Log(Message, llError);
    if (FSysLog) FSysLog->ReportError(Message);
    AddAlert(1, "MANIFEST", Message);
    Message = Format("The Manifest located in %s has failed validation.  Please contact Tarvix Support",
                     folder.c_str());
    return false;
}

// Queues VuqRestart's word on an update it did not install, notes whether a shell was already up, starts
// the worker threads and reads the build number. A failure here leaves the machine in Error until the
// service stops.
bool ZMainController::StepStartup()
{
    // An update VuqRestart gave back while the service was stopped.
    QueueRestartResult();
    FShellAtStart = ShellRunning(true);
    try {
        StartThreads();
        FBuildManager = std::make_unique<ZBuildManager>();
        SetState("Startup", stValidateManifest);
    } catch (const std::exception& e) {
        Log(e.what(), llError);
        if (FSysLog) FSysLog->ReportError(e.what());
        SetState("Startup", stError);
    }
    return true;
}

bool ZMainController::StepValidateManifest()
{
    std::string message;
    if (ValidateManifest(message)) {
        SetState("Validated", stInitialize);
    } else {
        // The operator is told without holding up the service (nobody may be there to close a window).
        if (FHost.Notices) FHost.Notices->Show("Vuq", message);
        SetState("Not Validated", stError);
    }
    return true;
}

bool ZMainController::StepInitialize()
{
    if (LoadIpHelper()) {
        Log("Helper Functions Loaded from IPHLPAPI.DLL", llDetail);
        // A machine (a sandbox) may keep the service off every adapter but loopback.
        std::uint32_t loopbackOnly = 0;
        if (FHost.Registry && FHost.Registry->ReadDword(kVuqRegistryKey, "LoopbackOnly", loopbackOnly).Ok() &&
            loopbackOnly != 0)
            Log("Adapters: loopback only (registry value LoopbackOnly)", llInfo);
        std::vector<std::string> adapters;
        const std::int32_t count = GetAdapterList(
            adapters, [this](const std::string& t, int l) { Log(t, l); }, loopbackOnly != 0);
        for (std::size_t i = 0; i < adapters.size(); ++i)
            Log(Format("%4.4d  %s", static_cast<int>(i + 1), adapters[i].c_str()), llDebug);
        FNetwork.TakeAdapters(std::move(adapters), count);
    }
    SetState("Startup", stWaitExplorer);
    return true;
}

bool ZMainController::StepWaitExplorer()
{
    if (!ShellRunning(true)) {
        FSysLog->Begin(XLogCondition::DesktopWait,
                       "Waiting for a desktop session (none of " + NameList(FShellPrograms) +
                           " runs): no card is taken until an operator logs in",
                       plat::EventType::Warning);
        return false;
    }
    FSysLog->End(XLogCondition::DesktopWait, "A desktop session runs (" + FLastShellAnswer + "): looking for the tray");
    if (FShellAtStart) {
        FDeadline = plat::CurrentClock().SteadyNs() - 1;  // now, already passed: the tray is tried at once
    } else {
        SetDeadline(FDeadline, kShellLateSeconds);
    }
    SetState("WaitExplorer", stStartTrayApp);
    return true;
}

bool ZMainController::StepStartTrayApp()
{
    if (DeadlinePassed(FDeadline)) {
        FTray.EmptyStatus();
        SetState("StartTrayApp", stInitTrayConnect);
        return true;
    }
    if (TrayRunning(true)) {
        FTray.EmptyStatus();
        SetDeadline(FDeadline, kTrayPauseSeconds);
        SetState("StartTrayApp", stPauseTrayConnect);
        return true;
    }
    return false;
}

bool ZMainController::StepPauseTrayConnect()
{
    if (!DeadlinePassed(FDeadline)) return false;
    SetState("PauseTrayConnect", stInitTrayConnect);
    return true;
}

bool ZMainController::StepInitTrayConnect()
{
    FTray.FirstPort();
    SetState("InitTrayConnect", stSendTrayConnect);
    return true;
}

// No connection check: this record makes the tray client connect.
bool ZMainController::StepSendTrayConnect()
{
    FTray.NewConnect(NextRequestorReference());
    SendToTray("TxTrayClient ", false, FTray.ConnectReference(), true, stWaitTrayConnect, kAnswerSeconds);
    return true;
}

bool ZMainController::StepWaitTrayConnect()
{
    bool answered;
    ZVuqApiBuf answer;
    const bool work = WaitForTray(FTray.ConnectReference(), false, "RxTrayClient ", cmtTrayConnect, "Tray Client",
                                  stNotReady, answered, &answer);
    if (!answered) return work;
    if (answer.ErrorIndicator == "Y") {  // the tray client could not connect there, or refused the peer
        // A refused tray is told once, with its first reason, until a tray is taken again.
        if (answer.LongError().rfind(XTrayPeer::kRefusedText, 0) == 0)
            FSysLog->Begin(XLogCondition::TrayRefused,
                           "The tray is refused, so no card is taken: " + std::string(answer.LongError()),
                           plat::EventType::Error);
        Log("Error - try next port", llError);
        SetState("WaitTrayConnect", stNextTrayConnect);
    } else {
        SetState("WaitTrayConnect", stSendHash);
    }
    return true;
}

bool ZMainController::StepNextTrayConnect()
{
    if (FTray.NextPort()) {
        SetState("NextTrayConnect", stSendTrayConnect);
    } else {
        Log("Vuq Tray App not found", llError);
        SetState("NextTrayConnect", stNotReady);
    }
    return true;
}

bool ZMainController::StepSendHash()
{
    if (!RequireTrayLink()) return true;
    TrayTxControl = ZVuqControlBuf::New(cmtHashRequest);
    // The tray checks the token against its own clock.
    const plat::LocalTime t = plat::ToLocalTime(plat::CurrentClock().WallNs());
    TrayTxControl.SetHash(BuildPeerToken(static_cast<std::uint16_t>(t.year), static_cast<std::uint16_t>(t.month),
                                         static_cast<std::uint16_t>(t.day), static_cast<std::uint16_t>(t.hour),
                                         static_cast<std::uint16_t>(t.minute)));
    Log(Format("%4.4d %2.2d %2.2d %2.2d %2.2d", t.year, t.month, t.day, t.hour, t.minute), llDebug);
    TrayTxControl.SetServiceBuild(FBuildManager ? FBuildManager->Build() : 0);
    SendToTray("TxTray ", false, "", false, stWaitHash, kAnswerSeconds);
    return true;
}

bool ZMainController::StepWaitHash()
{
    // A peer that took the connection but does not answer makes the next port be tried.
    bool answered;
    const bool work = WaitForTray("", false, "RxTray ", cmtHashResponse, "Tray Application", stNextTrayConnect,
                                  answered);
    if (!answered) return work;
    FTray.EmptyStatus();
    // The key is checked before any use: a key that is missing or unfit ends the attempt like an empty one.
    ZBigInt e, n;
    const std::string problem = RsaPublicKeyProblem(TrayRxControl.PublicKey(), TrayRxControl.Modulus(), e, n);
    if (!problem.empty()) {
        Log("The tray's public key is refused: " + problem, llError);
        SetState("!RxHash", stNotReady);
        return true;
    }
    FTray.TakeTrayKey(TrayRxControl.PublicKey(), TrayRxControl.Modulus(), std::move(e), std::move(n),
                      TrayRxControl.TrayBuild());
    SetState("WaitHash", stSendTrayKey);
    return true;
}

bool ZMainController::StepSendTrayKey()
{
    if (!RequireTrayLink()) return true;
    TrayTxControl = ZVuqControlBuf::New(cmtKeyRequest);
    std::string key = plat::SecureRandomText(kSessionKeyBytes);
    if (key.size() != kSessionKeyBytes) {
        Log("No random bytes for the session key", llError);
        SetState("NoKey", stNotReady);
        return true;
    }
    // Every key exchange makes a new session key; the previous one is forgotten.
    FTray.TakeSessionKey(std::move(key));
    Log(Format("PlainKey %d bytes (not shown)", static_cast<int>(FTray.SessionKey().size())), llSensitive);
    TrayTxControl.SetEncryptedKey(FTray.SessionKeyForTray());
    SendToTray("TxTray ", false, "", false, stWaitTrayKey, kAnswerSeconds);
    return true;
}

bool ZMainController::StepWaitTrayKey()
{
    bool answered;
    const bool work = WaitForTray("", false, "RxTray ", cmtKeyResponse, "Tray Application", stNotReady, answered);
    if (!answered) return work;
    // Its content is not examined.
    Log(Format("Tray session keyed on port %d (tray build %d)", FTray.CurrentTrayPort(), FTray.TrayBuild()), llInfo);
    FSysLog->End(XLogCondition::TrayRefused, Format("A tray is taken again: session keyed on port %d (tray build %d)",
                                                    FTray.CurrentTrayPort(), FTray.TrayBuild()));
    SetState("RxKey", stFindKwb);
    return true;
}

bool ZMainController::StepNotReady()
{
    FTray.EmptyStatus();
    SetDeadline(FDeadline, kTrayPauseSeconds);
    SetState("NotReady", stPause);
    return true;
}

// Five seconds, or until the tray client reports its link.
bool ZMainController::StepPause()
{
    if (!DeadlinePassed(FDeadline) && !FTray.StatusWaiting()) return false;
    SetState("Pause", stWaitExplorer);
    return true;
}

// Final: only the service's stop leaves it.
bool ZMainController::StepError()
{
    if (DeadlinePassed(FErrorLogDeadline)) {
        Log("error", llError);
        SetDeadline(FErrorLogDeadline, kErrorLineSeconds);
    }
    return false;
}
