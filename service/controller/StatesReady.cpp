// The controller's states: ready and the starts of a transaction.
#include <cstdint>
#include <string>

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "core/NumberText.h"
#include "core/P2PEGlobals.h"
#include "core/SecureWipe.h"
#include "core/TrayEnvelope.h"
#include "service/CardIdentification.h"
#include "service/controller/MainController.h"
#include "service/SwipeRecord.h"

namespace {

constexpr std::int32_t kForegroundMarker = static_cast<std::int32_t>(0xFFFFBEEFu);

}  // namespace

// ----- helpers of these states -----

std::uint8_t ZMainController::IdentifyCard(const std::string& Number, bool ClearTrack)
{
    std::string number = Number;
    if (!ClearTrack && P2PEActive && P2PEReaderType == 1) {
        if (!HasClearPart(number)) {
            if (IsKeyedBlockMark(number)) FTransaction.FKeyedBlock = true;
            SecureWipe(number);
            return ccEncryptedBlock;
        }
        std::string clear = P2PEClearPart(number);
        FTransaction.FTrack.AssignSwipe(clear);
        SecureWipe(clear);
        SecureWipe(number);
        number = FTransaction.FTrack.GetAccountNumber();
    }
    bool keyed = false;
    const std::uint8_t cardClass = ClassifyCardNumber(
        number, [this](const std::string& name) { return FParams.Get(name); }, keyed,
        [this](const std::string& text, int level) { Log(text, level); });
    if (keyed) FTransaction.FKeyedBlock = true;
    SecureWipe(number);
    return cardClass;
}

std::uint8_t ZMainController::ClassifySwipe(const ZVuqControlBuf& Swipe, bool& ClearTrack)
{
    // In encrypting-reader mode a reader that does not encrypt delivers a clear track: it is read as a track.
    ClearTrack = !P2PEActive || (Swipe.DeviceData().empty() && !Swipe.TrackInfo().empty());
    if (!ClearTrack) return IdentifyCard(Swipe.DeviceData());
    FTransaction.FTrack.AssignSwipe(Swipe.TrackInfo());
    return IdentifyCard(FTransaction.FTrack.GetAccountNumber(), true);
}

std::string ZMainController::ManualTrackText(const std::string& Text) const
{
    return ::ManualTrackText(Text, FParams.FManualTrack, FParams.FManualName);
}

void ZMainController::CopyRecord(const ZVuqControlBuf& A, ZVuqControlBuf& B)
{
    std::string text = A.SaveToText();
    B.LoadFromText(text);
    SecureWipe(text);
}

// ----- the states -----

// Between transactions: starts the work that is waiting, in a fixed order of priority. Every step begins a
// fresh transaction, and a swipe not taken in the step is dropped at its end.
bool ZMainController::StepReady()
{
    FTransaction.FTrack.Clear();
    FTransaction.ClearCardRecords();
    FTransaction.FActivities.clear();
    FTransaction.FMessages.clear();
    FTransaction.EndInjection();
    const bool shell = ShellRunning(false);
    bool result = true;
    std::lock_guard guard(MainCS);
    if (!shell) {
        SetState("Logoff", stSendShutdownLogout);
    } else if (TrayRxBuf.ApiSignature == "$") {
        Log(TrayRxBuf.ShortTrace("Rx"), llInfo);
        // The tray's own requests come plain; a sealed record is no request of the operator's.
        if (TrayRxBuf.FunctionCode == "00") {
            TrayRxControl.LoadFromText(ZTrayEnvelope::OpenPlain(TrayRxBuf.ControlText()));
        } else {
            TrayRxControl.Clear();
        }
        if (TrayRxControl.FunctionCode == cmtHotkeyPressed) {
            SetState("HotKeyPressed", stStartTransactionHotKey);
        } else if (TrayRxControl.FunctionCode == cmtParameterHotkeyPressed) {
            SetState("ParameterHotKeyPressed", stSendKwbParameter);
        } else {
            Log("Unexpected packet received from Tray app - ignored", llInfo);
            TrayRxBuf.Clear();
        }
    } else if (TrayStatusBuf.ApiSignature == "$") {
        SetState("TrayDisconnect", stSendHash);
        TrayStatusBuf.Clear();
    } else if (DriverBuf.ApiSignature == "4") {
        TakeReadySwipe();
    } else if (!AlertQueue.empty() && FParams.FKwbPort > 0 && !FParams.FKwbAddress.empty()) {
        SetState("Alert", stSendAlert);
    } else if (InvokeBuf.ApiSignature == "$" && DeadlinePassed(InvokeExpiry)) {
        // A request that waited this long (the service was busy or not ready) is no longer the operator's.
        Log(Format("Invoke request dropped: it waited more than %d s", XMainMailboxes::kInvokeMaxAgeSeconds), llError);
        InvokeBuf.Clear();
    } else if (InvokeBuf.ApiSignature == "$") {
        SetState("Trigger", stStartTransactionTrigger);
        std::int32_t target;
        FTransaction.InvokeTarget = TryStrToInt(InvokeBuf.RequestorReference.str(), target) ? target : 0;
        FTransaction.InvokeFlags = InvokeBuf.HeaderNumber2;
        InvokeBuf.Clear();
    } else if (UpdateRxBuf.ApiSignature == "$") {
        SetState("Restart", stSendShutdown);
    } else {
        result = false;
    }
    DriverBuf.Clear();
    return result;
}

// A swipe in Ready (under Main.cs): by its class, a clerk transaction, the active menu, the raw track typed
// at once, or a card transaction; a swipe the reader could not read is told to the operator.
void ZMainController::TakeReadySwipe()
{
    auto refuse = [this](const char* text) {
        FTransaction.AddMessage(text);
        FTransaction.FTrack.Clear();
        DriverBuf.Clear();
        TrayRxBuf.Clear();
        SetNextState("BadSwipe @3457", stReady);
        SetState("BadSwipe @3458", stSendTrayMessage);
    };
    if (DriverBuf.FunctionCode == cmtMsrReadFailed) {
        refuse(IsP2PEBlock(DriverBuf.TrackInfo())
                   ? "Invalid swipe - Attempting to use P2PE device when not P2PE Enabled"
                   : "Bad swipe - Try again");
        return;
    }
    if (DriverBuf.FunctionCode != cmtTrackRead) return;

    const bool p2pe = P2PEActive;
    bool clearTrack;
    switch (ClassifySwipe(DriverBuf, clearTrack)) {
    case ccClerk:
        if (FParams.ClerkRequired()) {
            CopyRecord(DriverBuf, FTransaction.ClerkBuf);
            SetState("Driver", stStartTransactionClerk);
        } else {
            Log("ClerkCard ignored - Clerk authentication not required", llInfo);
        }
        break;
    case ccActivePassThru:
        CopyRecord(DriverBuf, FTransaction.ActiveBuf);
        DriverBuf.Clear();
        SetState("PassthruActive", stSendActiveMenuPrompt);
        break;
    case ccPassivePassThru:
        // A track whose account number could not be read but which holds a card number is a payment card read
        // badly, never a pass-through card: nothing of it is typed.
        if (IsUnreadCardTrack(FTransaction.FTrack.GetAccountNumber(),
                              p2pe ? FTransaction.FTrack.GetTrack() : DriverBuf.TrackInfo())) {
            Log("Swipe refused - no account number read from a track that holds a card number", llInfo);
            refuse("Bad swipe - Try again");
            return;
        }
        FTransaction.TakeInjectData(p2pe ? FTransaction.FTrack.GetTrack() : DriverBuf.TrackInfo());
        Log("InjectData " + SwipeLength(FTransaction.InjectData.size()), llSensitive);
        FTransaction.ForegroundTarget = 0;
        Log(Format(p2pe ? "Passive @3395 ForegroundTarget is %10.10d $%8.8X"
                        : "Passive @3434 ForegroundTarget is %10.10d $%8.8X",
                   FTransaction.ForegroundTarget, static_cast<std::uint32_t>(FTransaction.ForegroundTarget)),
            llDebug);
        FTransaction.FInjectTarget = 0;
        SetState("Passthru", stSendTrayInjectKeys);
        SetNextState("Passthru", stReady);
        break;
    default:
        if (p2pe && clearTrack) {
            // A payment card read in the clear would send its account number toward the gateway.
            refuse("Invalid swipe - Card must be swiped on the P2PE device");
            return;
        }
        if (p2pe) FTransaction.FTrack.AssignSwipe(DriverBuf.DeviceData());
        CopyRecord(DriverBuf, FTransaction.CardBuf);
        SetState("Driver", stStartTransactionCard);
        break;
    }
}

// Each start state decides the target of the coming transaction and whether the clerk prompt comes first.
void ZMainController::StartTransaction(const char* Label, const char* Reason, bool ClerkFirst)
{
    FTransaction.FTrackForwarded = false;
    if (Label) {
        FTransaction.ForegroundTarget = kForegroundMarker;
        Log(Format("%s ForegroundTarget is %10.10d $%8.8X", Label, FTransaction.ForegroundTarget,
                   static_cast<std::uint32_t>(FTransaction.ForegroundTarget)),
            llDebug);
    }
    SetState(Reason, ClerkFirst ? stSendClerkPrompt : stSendCardPrompt);
}

bool ZMainController::StepStartTransactionTrigger()
{
    StartTransaction(nullptr, "StartTrigger", FParams.ClerkRequired());
    return true;
}

bool ZMainController::StepStartTransactionHotKey()
{
    StartTransaction("HotKey @3490", "StartHotKey", FParams.ClerkRequired());
    return true;
}

bool ZMainController::StepStartTransactionClerk()
{
    StartTransaction("Clerk @3500", "StartClerk", true);
    return true;
}

bool ZMainController::StepStartTransactionCard()
{
    StartTransaction("Card @3507", "StartCard", FParams.ClerkRequiredForSwipe());
    return true;
}
