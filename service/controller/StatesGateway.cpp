// The controller's states: finding the gateway, its keys and parameters, the logging settings and hot keys for
// the tray, the update hand-off.
#include <cstdint>
#include <string>
#include <vector>

#include "core/BigIntRsa.h"
#include "core/Format.h"
#include "core/NumberText.h"
#include "core/SecureWipe.h"
#include "core/TextHelpers.h"
#include "core/_VuqClasses.h"
#include "platform/Sockets.h"
#include "service/controller/MainController.h"
#include "service/controller/PromptLists.h"

namespace {

constexpr std::int32_t kDefaultGatewayPort = 17476;
constexpr const char* kCardsUnavailable = "Credit cards are unavailable";

// The keypad of the address prompt: digits, the dot of an address, and the editing keys. KEYLAYOUT "P" puts
// 1, 2, 3 on the top row, any other layout 7, 8, 9.
std::vector<std::string> AddressKeypad(bool phoneLayout)
{
    // The extra prompts' keypad with the dot of an address in place of "00".
    std::vector<std::string> lines = KeypadLines(XKeypad::Extra, phoneLayout);
    for (std::string& line : lines) {
        if (line == "btn42=00") line = "btn42=.";
    }
    return lines;
}

}  // namespace

// ----- helpers of these states -----

void ZMainController::NewKwbIdentity(std::int32_t Type)
{
    KwbTxControl = ZVuqControlBuf::New(Type);
    KwbTxControl.SetKwbAddress(FParams.FKwbAddress);
    KwbTxControl.SetKwbPort(FParams.FKwbPort);
    KwbTxControl.SetSerial(0);
    KwbTxControl.SetSlot(0);
    KwbTxControl.SetIPAddress(FNetwork.LocalIP());
    KwbTxControl.SetMACAddress(FNetwork.LocalMAC());
    KwbTxControl.SetServiceBuild(FBuildManager ? FBuildManager->Build() : 0);
    KwbTxControl.SetTrayBuild(FTray.TrayBuild());
}

bool ZMainController::TraySettingsAnswer(std::int32_t type, const char* timeoutLine, bool& result)
{
    result = true;
    switch (FTray.Await("", false, "RxTray ", type, "Tray Application", FDeadline)) {
    case ZTrayLink::XAnswer::Expected: return true;
    case ZTrayLink::XAnswer::None: result = false; return false;
    case ZTrayLink::XAnswer::TimedOut:
        FSysLog->ReportError("no response from the Tray Application");
        Log(timeoutLine, llError);
        break;
    case ZTrayLink::XAnswer::Unexpected: break;
    }
    SetState("Timeout", stNotReady);
    return false;
}

// ----- the states -----

// The stored gateway, when the registry holds both its address and port; otherwise a discovery.
bool ZMainController::StepFindKwb()
{
    SetState("FindKwb", ReadRegistry() == 1 ? stSendKwbKey : stInitBroadcast);
    return true;
}

// Holds the service while the gateway is out of reach: a lost tray link, a swipe or an invoke request, files
// of an update, or the retry time, in this order of priority.
bool ZMainController::StepNotAvailable()
{
    FTransaction.FTrack.Clear();
    FTransaction.CardBuf.Clear();
    FTransaction.ClerkBuf.Clear();
    FTransaction.ManageBuf.Clear();
    FTransaction.FActivities.clear();
    FTransaction.ActiveBuf.Clear();
    bool result = true;
    const bool shell = ShellRunning(false);
    std::lock_guard guard(MainCS);
    if (!shell) {
        SetState("Logoff", stSendShutdownLogout);
    } else if (TrayStatusBuf.ApiSignature == "$") {
        SetState("TrayDisconnect", stSendHash);
        TrayStatusBuf.Clear();
    } else if (DriverBuf.ApiSignature == "4") {
        FTransaction.FMessages.insert(FTransaction.FMessages.begin(), kCardsUnavailable);
        SetNextState("NotAvail @2601", stNotReady);
        SetState("BadSwipe @2602", stSendTrayMessage);
    } else if (InvokeBuf.ApiSignature == "$") {
        FTransaction.FMessages.insert(FTransaction.FMessages.begin(), kCardsUnavailable);
        SetNextState("NotAvail @2606", stNotReady);
        SetState("NotAvail @2607", stSendTrayMessage);
        InvokeBuf.Clear();
    } else if (UpdateRxBuf.ApiSignature == "$") {
        SetState("Restart", stSendShutdown);
    } else if (DeadlinePassed(FDeadline)) {
        SetState("TryAgain", stSendKwbKey);
    } else {
        result = false;
    }
    // A swipe seen here is discarded once it has been told.
    DriverBuf.Clear();
    return result;
}

bool ZMainController::StepCantConnect()
{
    SetState("Can't Connect", stInitBroadcast);
    return true;
}

bool ZMainController::StepInitBroadcast()
{
    // A thread of an earlier discovery that would not end is set aside, never waited for here.
    SetAside(FBroadcast);
    bool started = false;
    FBroadcast = StartOne(Factory().CreateBCast(MailboxCallback(&XMainMailboxes::ReceiveBroadcastReply)),
                          "KwbBroadcast Failed Startup", "BCast", &started);
    if (started) {
        FNetwork.FirstAdapter();
        SetState("InitBroadcast", stLoadAdapter);
    } else {
        if (!FBroadcast) Log("KwbBroadcast Failed Startup", llError);
        KillThread(FBroadcast);
        SetState("FailBroadcast", stBroadcastFailure);
    }
    return true;
}

bool ZMainController::StepLoadAdapter()
{
    SetState("LoadAdapter", FNetwork.NextAdapter() ? stLoadAddress : stBroadcastFailure);
    return true;
}

bool ZMainController::StepLoadAddress()
{
    SetState("LoadAddress", FNetwork.NextAddress() ? stSendBroadcast : stLoadAdapter);
    return true;
}

bool ZMainController::StepSendBroadcast()
{
    const std::string reference = NextRequestorReference();
    KwbTxControl = ZVuqControlBuf::New(cmtVuqBroadcast);
    KwbTxControl.RequestorReference = Format("BCAST%4.4d", FRequestCounter).substr(0, 12);
    KwbTxControl.SetSource("Vuq");
    KwbTxControl.SetTarget("KWB2");
    // The field holds four digits; the counter runs to 999,999.
    KwbTxControl.SetSequence(FRequestCounter % 10000);
    KwbTxControl.SetTimeStamp(Now());
    KwbTxControl.SetListenAddress(FNetwork.ProbeAddress());
    KwbTxControl.SetBroadcastAddress(FNetwork.ProbeBroadcast());
    SendKwbRequest(FBroadcast.get(), "00", reference, 60, stWaitBroadcast, true);
    return true;
}

bool ZMainController::StepWaitBroadcast()
{
    ZVuqApiBuf reply;
    if (!FGateway.TakeAnswer(reply)) {
        if (!DeadlinePassed(FDeadline)) return false;
        Log("no response to broadcast from KWB", llInfo);
        SetState("WaitBroadcast-T/O", stLoadAddress);
        return true;
    }
    Log(reply.ShortTrace("Rx"), llInfo);
    if (reply.ErrorIndicator != "N") {
        SetState("WaitBroadcast", stLoadAddress);
        return true;
    }
    FGateway.Decode(reply, "Vuq/BroadcastRx");
    FGateway.TakeAddress(KwbRxControl.KwbAddress(), KwbRxControl.KwbPort(), "broadcast answer");
    SetState("WaitBroadcast", stBroadcastSuccess);
    return true;
}

bool ZMainController::StepBroadcastSuccess()
{
    KillThread(FBroadcast);
    SetState("BroadcastSuccess", stSendKwbKey);
    return true;
}

bool ZMainController::StepBroadcastFailure()
{
    KillThread(FBroadcast);
    SetState("BroadcastFailure", stSendTrayPromptKWB);
    return true;
}

// Nothing answered: the operator types the gateway's address and port in a tray prompt.
bool ZMainController::StepSendTrayPromptKWB()
{
    if (FTray.Connected()) {
        FTransaction.FResponses.clear();
        FTransaction.FButtons = AddressKeypad(FParams.IsPhoneKeyLayout());
        FTransaction.FFields = {"KwbAddress=Enter IP Address of KWB=15", "IpPort=Enter Port of KWB=5"};
        FTransaction.FMessages.clear();
        FTransaction.FControls = {"swipe=None", "prior=Prior"};
        TrayTxControl = FTransaction.PromptRecord(cmtInvoke);
        SendToTray("TxTray ", true, "", false, stWaitTrayPromptKWB, 120);
        FSysLog->Begin(XLogCondition::GatewayPrompt,
                       "No gateway answered: waiting for the operator to type the gateway's address in the tray; "
                       "no card is taken until a gateway answers",
                       plat::EventType::Warning);
    } else {
        Log("not ready", llInfo);
        SetState("NotHandled", stNotReady);
    }
    FTransaction.FActivities.clear();
    return true;
}

bool ZMainController::StepWaitTrayPromptKWB()
{
    if (!FTray.TakeAnswer("", true, "RxTray ")) {
        if (!DeadlinePassed(FDeadline)) return false;
        Log("not ready", llError);
        SetState("Timeout @2857", stNotReady);
        return true;
    }
    FTransaction.FResponses = SplitLines(TrayRxControl.Responses());
    const std::string address = ValueOf(FTransaction.FResponses, "KwbAddress");
    if (address.empty()) {
        SetState("Address Not Found", stNotReady);
        return true;
    }
    std::int32_t port;
    if (!TryStrToInt(ValueOf(FTransaction.FResponses, "IpPort"), port)) port = kDefaultGatewayPort;
    // What the operator typed must be an address and a port the gateway can have.
    std::uint32_t ip;
    if (!plat::ParseAddress(address, ip) || port < 1 || port > 65535) {
        Log(Format("The typed gateway address \"%s\" port %d is not usable", address.c_str(), port), llError);
        SetState("Address Not Found", stNotReady);
        return true;
    }
    FGateway.TakeAddress(address, port, "typed by the operator");
    FSysLog->End(XLogCondition::GatewayPrompt,
                 Format("The operator typed the gateway's address %s %d", address.c_str(), port));
    SetState("Address Found", stSendKwbKey);
    return true;
}

// GET PUBLIC KEYS.
bool ZMainController::StepSendKwbKey()
{
    KwbTxControl = ZVuqControlBuf::New(cmtIdentity);
    KwbTxControl.SetKwbAddress(FParams.FKwbAddress);
    KwbTxControl.SetKwbPort(FParams.FKwbPort);
    SendKwbRequest(FKwbClient.get(), "C8", NextRequestorReference(), 5, stWaitKwbKey);
    return true;
}

bool ZMainController::StepWaitKwbKey()
{
    ZVuqApiBuf reply;
    if (!FGateway.TakeAnswer(reply)) {
        if (!DeadlinePassed(FDeadline)) return false;
        Log("no response to GETPUBLICKEYS from KWB", llError);
        FSysLog->ReportError("no response from the KWB");
        FTransaction.AddMessage("Timeout");
        FTransaction.AddMessage("no response from the KWB for GETPUBLICKEYS");
        SetDeadline(FDeadline, 10);
        SetState("Timeout", stNotAvailable);
        return true;
    }
    Log(reply.LongTrace("Rx"), llInfo);
    if (reply.ErrorIndicator != "N") {
        FTransaction.AddHistory(reply.LongError());
        FGateway.NoteError(reply);
        if (reply.ErrorCode == 12001) {
            SetState("KeyError @2928", stCantConnect);
        } else {
            SetDeadline(FDeadline, 10);
            SetState("KeyError @2931", stNotAvailable);
        }
        return true;
    }
    // Keys that cannot be used are an error answer of their own; the keys in use stay.
    if (!FGateway.TakeUsableKeys(reply)) {
        SetDeadline(FDeadline, 10);
        SetState("KeyError", stNotAvailable);
        return true;
    }
    FSysLog->End(XLogCondition::GatewayPrompt,
                 Format("The gateway at %s %d answers", FParams.FKwbAddress.c_str(), FParams.FKwbPort));
    SetState("WaitKwbKey", stSendKwbParameter);
    return true;
}

// GET PARAMETERS, from the local address in the gateway's subnet.
bool ZMainController::StepSendKwbParameter()
{
    FNetwork.ChooseLocalAddress(FParams.FKwbAddress);
    NewKwbIdentity(cmtIdentity);
    SendKwbRequest(FKwbClient.get(), "C4", NextRequestorReference(), 25, stWaitKwbParameter);
    return true;
}

bool ZMainController::StepWaitKwbParameter()
{
    ZVuqApiBuf reply;
    if (!FGateway.TakeAnswer(reply)) {
        if (!DeadlinePassed(FDeadline)) return false;
        FGateway.NoteTimeout("no response to GETPARAMETERS from KWB", "no response from the KWB to GETPARAMETERS");
        SetDeadline(FDeadline, 10);
        SetState("Timeout", stNotAvailable);
        return true;
    }
    Log(reply.LongTrace("Rx"), llInfo);
    if (reply.ErrorIndicator != "N" || reply.ControlText().size() < 11) {
        FGateway.NoteError(reply);
        if (reply.ErrorCode == 12001) {
            SetState("ParameterError @3137", stCantConnect);
        } else {
            SetDeadline(FDeadline, 10);
            SetState("ParameterError @3140", stNotAvailable);
        }
        return true;
    }

    FGateway.Decode(reply);
    const bool oldEnabled = FParams.FLogEnabled;
    const std::int32_t oldLevel = FParams.FLogLevel;
    FParams.StartReply();
    FParams.FLines = SplitLines(KwbRxControl.Parameters());
    for (std::size_t n = 0; n < FParams.FLines.size(); ++n) ApplyParameter(static_cast<int>(n + 1), FParams.FLines[n]);
    WriteRegistry();

    if (FParams.FSerialNumber == 0) {
        const char* text = "SerialNumber is not present in the parameter response";
        Log(text, llError);
        FSysLog->ReportError(text);
        SetDeadline(FDeadline, 10);
        FTransaction.AddMessage("Error");
        FTransaction.AddMessage(text);
        SetNextState("Serial Missing", stNotAvailable);
        SetState("Serial Missing", stSendTrayMessage);
        return true;
    }
    if (oldEnabled != FParams.FLogEnabled || oldLevel != FParams.FLogLevel) {
        std::int32_t code;
        std::string text;
        if (oldEnabled && !FParams.FLogEnabled) {
            code = 7;
            text = "Logging changed from Enabled to Disabled";
        } else if (!oldEnabled && FParams.FLogEnabled) {
            code = 8;
            text = Format("Logging changed from Disabled to Enabled (%d)", FParams.FLogLevel);
        } else {
            code = 9;
            text = Format("Logging Level changed from %d to %d", oldLevel, FParams.FLogLevel);
        }
        Log(text, llInfo);
        AddAlert(code, "LOGGING", text);
    }
    ConfigureLog(FParams.FLogEnabled, FParams.FLogDirectory, FParams.FLogLevel, FParams.FLogDays,
                 FParams.FLogPublicKey);
    SetState("WaitKwbParameter", stSendTraySetLogging);
    return true;
}

bool ZMainController::StepSendTraySetLogging()
{
    if (!RequireTrayLink(true)) return true;
    TrayTxControl = ZVuqControlBuf::New(cmtSetLoggingRequest);
    TrayTxControl.SetLogEnabled(FParams.FLogEnabled);
    TrayTxControl.SetLogLevel(FParams.FLogLevel);
    TrayTxControl.SetLogDays(FParams.FLogDays);
    TrayTxControl.SetLogDirectory(FParams.FLogDirectory);
    TrayTxControl.SetLogPublicKey(FParams.FLogPublicKey);
    TrayTxControl.SetIPAddress(FNetwork.LocalIP());
    TrayTxControl.SetMACAddress(FNetwork.LocalMAC());
    SendToTray("TxTray ", false, "", false, stWaitTraySetLogging, 5);
    return true;
}

bool ZMainController::StepWaitTraySetLogging()
{
    bool result;
    if (!TraySettingsAnswer(cmtSetLoggingResponse, "no response to SETLOGGINGREQUEST from Tray Application", result))
        return result;
    // The update server is handed over only when the parameters name both its address and port.
    SetState("WaitTraySetLogging", !FParams.FUpdateAddress.empty() && FParams.FUpdatePort != 0
                                       ? stAssignUpdateParameters
                                       : stSendTraySetHotkeys);
    return true;
}

bool ZMainController::StepSendTraySetHotkeys()
{
    if (!RequireTrayLink(true)) return true;
    TrayTxControl = ZVuqControlBuf::New(cmtSetHotkeys);
    TrayTxControl.SetHotkeyModifier(FParams.HotkeyModifier());
    TrayTxControl.SetHotkeyText(FParams.Hotkey());
    SendToTray("TxTray ", false, "", false, stWaitTraySetHotkeys, 5);
    return true;
}

bool ZMainController::StepWaitTraySetHotkeys()
{
    bool result;
    if (!TraySettingsAnswer(cmtSetHotkeys, "no response to SETHOTKEYS from Tray Application", result)) return result;
    FSysLog->ReportInformation("Ready");
    FTransaction.AddHistory("Ready");
    FTransaction.ClearTargets();
    FTransaction.EndInjection();
    FTray.EmptyAnswers();
    SetState("WaitTraySetHotkeys", stReady);
    return true;
}

// The update server named by the parameters goes to the update thread; nothing is waited for.
bool ZMainController::StepAssignUpdateParameters()
{
    KwbTxControl = ZVuqControlBuf::New(cmtIdentity);
    KwbTxControl.SetKwbAddress(FParams.FUpdateAddress);
    KwbTxControl.SetKwbPort(FParams.FUpdatePort);
    KwbTxControl.SetIPAddress(FNetwork.LocalIP());
    KwbTxControl.SetMACAddress(FNetwork.LocalMAC());
    Log("Assign " + KwbTxControl.Summary(), llInfo);
    DumpControl(KwbTxControl, "Vuq/SetUpdate");
    UpdateTxBuf = ZVuqApiBuf::New("0B", "VuqSETUPDATE", URLEncode(KwbTxControl.SaveToText()), kSenderId);
    {
        std::lock_guard guard(MainCS);
        UpdateRxBuf.Clear();
    }
    if (FUpdate) FUpdate->QueueRequest(UpdateTxBuf);
    Log(UpdateTxBuf.LongTrace("Tx"), llInfo);
    SetState("AssignUpdateParameters", stSendTraySetHotkeys);
    return true;
}
