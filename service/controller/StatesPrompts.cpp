// The controller's states: the clerk, card and extra prompts.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "core/SecureWipe.h"
#include "core/TextHelpers.h"
#include "service/CardIdentification.h"
#include "service/controller/MainController.h"
#include "service/controller/PromptLists.h"

namespace {

constexpr const char* kClerkTyped = "ClerkCardNumber=Enter Clerk Card Number=32";
constexpr const char* kClerkSwiped = "ClerkCardNumber=Swipe Clerk Card=32";
constexpr const char* kPinLine = "PIN=Enter PIN=-4";
constexpr const char* kCardLine = "CardNumber=Swipe -or- Manually Enter Card=32";
constexpr const char* kCardLineP2PE = "CardNumber=Swipe Card - MCE Disabled For P2PE=32";
constexpr const char* kExpiryLine = "Expiration=Enter Expiration date (MMYY)=4";
constexpr const char* kCvv2Line = "CVV2=Enter Card Security Code=-4";
constexpr const char* kHouseLine = "House=Enter Street Number=7";
constexpr const char* kZipLine = "BillingZip=Enter Postal Code=9";

// The keyed card text from a typed number and an MMYY expiry: "M" number "=" YYMM "?".
std::string KeyedText(const std::string& number, const std::string& expiry)
{
    const std::string mm = expiry.substr(0, 2);
    const std::string yy = expiry.size() > 2 ? expiry.substr(2, 2) : "";
    return "M" + number + "=" + yy + mm + "?";
}

}  // namespace

// ----- helpers of these states -----

void ZMainController::SendPrompt(std::int32_t Type, std::uint16_t Seconds, std::uint8_t WaitState)
{
    if (RequireTrayLink()) {
        TrayTxControl = FTransaction.PromptRecord(Type);
        SendToTray("TxTray ", true, "", false, WaitState, Seconds);
        TrayTxControl.Clear();
    }
    // Each history line is shown once, with the next prompt.
    FTransaction.FActivities.clear();
}

bool ZMainController::TakePromptAnswer(std::int32_t Type, bool& Result)
{
    // The prompt is given up with its card records.
    const auto giveUp = [&](const char* line, const char* reason, std::uint8_t state) {
        Log(line, llError);
        FTransaction.FTrack.Clear();
        FTransaction.ClearCardRecords();
        SetState(reason, state);
        Result = true;
        return false;
    };
    // Nobody can answer the prompt: the transaction ends, and Ready finds the tray again.
    if (FTray.StatusWaiting())
        return giveUp("tray link lost: the transaction ends", "TrayDisconnect", stDoneTransaction);
    if (!FTray.TakeAnswerOfType(Type)) {
        if (!DeadlinePassed(FDeadline)) return false;
        return giveUp("not ready", "Timeout", stNotReady);
    }
    FTransaction.WipeResponses();
    FTransaction.FResponses = SplitLines(TrayRxControl.Responses());
    return true;
}

bool ZMainController::TakeSwipe(ZVuqControlBuf& Swipe)
{
    std::lock_guard guard(MainCS);
    if (DriverBuf.ApiSignature != "4") return false;
    CopyRecord(DriverBuf, Swipe);
    DriverBuf.Clear();
    return true;
}

void ZMainController::ForwardTrackData(const ZVuqControlBuf& Swipe, bool ClearTrack)
{
    if (!FTray.Connected()) {
        Log("logic fault - fnTRACKDATA not sent", llError);
        return;
    }
    TrayTxControl = ZVuqControlBuf::New(cmtTrackData);
    TrayTxControl.SetTrackInfo(P2PEActive && !ClearTrack ? Swipe.DeviceData() : Swipe.TrackInfo());
    // The prompt's answer may already be waiting: the mailbox is left as it is.
    FTray.Hand("TxTray ", true, "", false, false);
    TrayTxControl.Clear();
}

void ZMainController::ClerkPromptSwipe(const ZVuqControlBuf& Swipe)
{
    std::uint8_t cardClass;
    if (P2PEActive) {
        cardClass = IdentifyCard(Swipe.DeviceData());
    } else {
        FTransaction.FTrack.AssignSwipe(Swipe.TrackInfo());
        Log("@3785 after TrackHandler.AssignSwipe TrackHandler(True) DriverBuf(True)", llError);
        cardClass = IdentifyCard(FTransaction.FTrack.GetAccountNumber());
    }
    if (cardClass == ccClerk) ForwardTrackData(Swipe);
    FTransaction.FTrack.Clear();
}

void ZMainController::CardPromptSwipe(const ZVuqControlBuf& Swipe)
{
    if (FTransaction.FTrackForwarded) {
        Log("@4217 swipe detected after 1st swipe was previously forwarded to the Tray - ignored", llError);
        return;
    }
    Log("@4219 before TrackHandler.AssignSwipe TrackHandler(True) DriverBuf(True)", llError);
    std::uint8_t cardClass;
    if (P2PEActive) {
        CopyRecord(Swipe, FTransaction.CardBuf);
        cardClass = IdentifyCard(FTransaction.CardBuf.DeviceData());
    } else {
        FTransaction.FTrack.AssignSwipe(Swipe.TrackInfo());
        Log("@4231 after TrackHandler.AssignSwipe TrackHandler(True) DriverBuf(True)", llError);
        cardClass = IdentifyCard(FTransaction.FTrack.GetAccountNumber());
    }
    if (cardClass == ccPayment || cardClass == ccEncryptedBlock) ForwardTrackData(Swipe);
    FTransaction.FTrack.Clear();
}

void ZMainController::FinishCardRecord(const std::string& CardNumber, const std::string& Expiration, const char* Reason)
{
    if (FTransaction.FCardRecord.TrackInfo().empty()) {
        std::string keyed = KeyedText(CardNumber, Expiration);
        FTransaction.FCardRecord.SetTrackInfo(keyed);
        SecureWipe(keyed);
    }
    FTransaction.FTrack.AssignSwipe(FTransaction.FCardRecord.TrackInfo());
    FTransaction.FCardRecord.ApiSignature = "4";
    SetState(Reason, stSendKwbStore);
}

// ----- the states -----

bool ZMainController::StepSendClerkPrompt()
{
    FTransaction.FButtons = KeypadLines(XKeypad::Prior, FParams.IsPhoneKeyLayout());
    FTransaction.WipeResponses();
    FTransaction.FFields.clear();
    if (P2PEActive && !FTransaction.ClerkBuf.DeviceData().empty()) {
        FTransaction.FResponses.push_back("TrackInfo=" + FTransaction.ClerkBuf.DeviceData());
    } else if (!FTransaction.ClerkBuf.TrackInfo().empty()) {
        FTransaction.FResponses.push_back("TrackInfo=" + FTransaction.ClerkBuf.TrackInfo());
    } else {
        FTransaction.FFields.push_back(FParams.ClerkNumberKeyed() ? kClerkTyped : kClerkSwiped);
    }
    if (FParams.ClerkPinNeeded()) FTransaction.FFields.push_back(kPinLine);
    FTransaction.FMessages.clear();
    FTransaction.FControls = {"swipe=Next", "prior=Prior"};
    SendPrompt(cmtInvoke, 120, stWaitClerkPrompt);
    FTransaction.WipeResponses();
    return true;
}

bool ZMainController::StepWaitClerkPrompt()
{
    bool result = false;
    ZVuqControlBuf swipe;
    if (TakeSwipe(swipe)) {
        ClerkPromptSwipe(swipe);
        result = true;
    }
    if (!TakePromptAnswer(cmtInvoke, result)) return result;
    if (ValueOf(FTransaction.FResponses, "Result") != "OK") {
        FTransaction.WipeResponses();
        SetState("WaitClerkPrompt", stDoneTransaction);
        return true;
    }
    FTransaction.ClerkBuf.SetClerkCardNumber(ValueOf(FTransaction.FResponses, "ClerkCardNumber"));
    const bool typed = !FTransaction.ClerkBuf.ClerkCardNumber().empty();
    if (typed && !FParams.ClerkNumberKeyed()) {
        const char* text = "clerk card denied - manually keyed";
        FSysLog->ReportError(text);
        FTransaction.AddHistory(text);
        Log(text, llInfo);
        FTransaction.ClerkBuf.Clear();
        FTransaction.WipeResponses();
        SetState("ManualClerkErr", stSendClerkPrompt);
        return true;
    }
    if (!typed) {
        std::string track = ValueOf(FTransaction.FResponses, "TrackInfo");
        if (P2PEActive && P2PEReaderType == 1) {
            std::string tail = track.size() > 20 ? track.substr(20) : std::string();
            SecureWipe(track);
            track = std::move(tail);
        }
        FTransaction.ClerkBuf.SetTrackInfo(track);
        FTransaction.FTrack.AssignSwipe(track);
        FTransaction.ClerkBuf.SetClerkCardNumber(FTransaction.FTrack.GetAccountNumber());
        FTransaction.FTrack.Clear();
        SecureWipe(track);
    }
    std::string pin = ValueOf(FTransaction.FResponses, "PIN");
    if (!pin.empty()) FTransaction.ClerkBuf.SetClerkHash(ClerkPinHash(FParams.FSerialNumber, pin));
    SecureWipe(pin);
    FTransaction.WipeResponses();
    SetState(typed ? "ManualClerk" : "SwipeClerk", stSendKwbClerkValidate);
    return true;
}

bool ZMainController::StepSendKwbClerkValidate()
{
    NewKwbIdentity(cmtValidateClerk);
    KwbTxControl.SetClerkCardNumber(FTransaction.ClerkBuf.ClerkCardNumber());
    KwbTxControl.SetClerkHash(FTransaction.ClerkBuf.ClerkHash());
    KwbTxControl.SetClerkPinRequired(FParams.ClerkPinNeeded());
    SendKwbRequest(FKwbClient.get(), "CB", NextRequestorReference(), 25, stWaitKwbClerkValidate);
    KwbTxControl.Clear();
    return true;
}

bool ZMainController::StepWaitKwbClerkValidate()
{
    ZVuqApiBuf reply;
    if (!FGateway.TakeAnswer(reply)) {
        if (!DeadlinePassed(FDeadline)) return false;
        FGateway.NoteTimeout("no response to CLERKCOMMAND from KWB", "no response from the KWB for CLERK COMMAND");
        SetNextState("ClerkError @4041", stNotAvailable);
        SetState("ClerkError @4042", stSendTrayMessage);
        return true;
    }
    Log(reply.LongTrace("Rx"), llInfo);
    if (reply.ErrorIndicator != "N" || reply.ControlText().size() <= 10) {
        GatewayErrorPath(reply, "ClerkError @4028", "ClerkError @4030", "ClerkError @4031");
        return true;
    }
    FGateway.Decode(reply);
    // The clerk number is a credential: the log and the history name it by its length.
    const std::string clerk = Format("(%zu digits)", FTransaction.ClerkBuf.ClerkCardNumber().size());
    if (KwbRxControl.ErrorIndicator != "N") {
        if (KwbRxControl.ErrorCode == 9852 || KwbRxControl.ErrorCode == 9853) {
            FSysLog->ReportError(KwbRxControl.LongError());
            const std::string text = Format("clerk %s denied", clerk.c_str());
            FTransaction.AddHistory(text);
            Log(text, llInfo);
            FTransaction.ClerkBuf.Clear();
            FTransaction.FTrack.Clear();
            SetState("BadClerk", stSendClerkPrompt);
        } else {
            FTransaction.AddHistory(KwbRxControl.LongError());
            FSysLog->ReportError(KwbRxControl.LongError());
            FTransaction.AddMessage(Format("Error=%d", KwbRxControl.ErrorCode));
            FTransaction.AddMessage(KwbRxControl.LongError());
            SetNextState("ClerkError @4016", stNotAvailable);
            SetState("ClerkError @4017", stSendTrayMessage);
        }
        KwbRxControl.Clear();
        return true;
    }
    const bool manager = KwbRxControl.ClerkIsManager() && !KwbRxControl.ClerkFromCache();
    FTransaction.ClerkBuf.SetClerkIsManager(manager);
    const std::string text = Format(manager ? "manager %s accepted" : "clerk %s accepted", clerk.c_str());
    Log(text, llInfo);
    FTransaction.AddHistory(text);
    KwbRxControl.Clear();
    std::unique_lock guard(MainCS);
    if (FTransaction.CardBuf.ApiSignature == "4") {
        const bool more = FParams.Cvv2PromptSwiped() || FParams.AddressPromptSwiped() || FParams.ZipPromptSwiped();
        if (!more) {
            FTransaction.FTrack.AssignSwipe(P2PEActive ? FTransaction.CardBuf.DeviceData()
                                                       : FTransaction.CardBuf.TrackInfo());
            // STORE takes the card from the track alone on this road.
            FTransaction.FCardRecord.Clear();
            SetState("ClerkValid", stSendKwbStore);
        } else {
            FTransaction.FTrack.AssignSwipe(FTransaction.CardBuf.TrackInfo());
            SetState("NeedMoreInfo", stSendCardPrompt);
        }
    } else {
        SetState("Manual", stSendCardPrompt);
    }
    DriverBuf.Clear();
    FTransaction.CardBuf.Clear();
    return true;
}

bool ZMainController::StepSendCardPrompt()
{
    FTransaction.FTrackForwarded = false;
    FTransaction.FButtons = KeypadLines(XKeypad::Card, FParams.IsPhoneKeyLayout(),
                                        FTransaction.ClerkBuf.ClerkIsManager());
    FTransaction.WipeResponses();
    FTransaction.FFields.clear();
    if (!FTransaction.FTrack.GetTrack().empty()) {
        FTransaction.FTrackForwarded = true;
        FTransaction.FResponses.push_back("TrackInfo=" + FTransaction.FTrack.GetTrack());
    } else {
        FTransaction.FFields.push_back(P2PEActive ? kCardLineP2PE : kCardLine);
        if ((FTransaction.InvokeFlags & 1) == 0) FTransaction.FFields.push_back(kExpiryLine);
    }
    FTransaction.FMessages.clear();
    FTransaction.FControls = {"swipe=Done", "prior=Prior", "maskcardinput=" + FParams.MaskCardInput()};
    SendPrompt(cmtInvoke, 1800, stWaitCardPrompt);
    FTransaction.WipeResponses();
    return true;
}

bool ZMainController::StepWaitCardPrompt()
{
    bool result = false;
    ZVuqControlBuf swipe;
    if (TakeSwipe(swipe)) {
        CardPromptSwipe(swipe);
        result = true;
    }
    if (!TakePromptAnswer(cmtInvoke, result)) return result;
    const std::string answer = ValueOf(FTransaction.FResponses, "Result");
    if (answer == "MANAGE" && FTransaction.ClerkBuf.ClerkIsManager()) {
        FTransaction.WipeResponses();
        FTransaction.AddHistory("show manager menu");
        Log("show manager menu", llSensitive);
        SetState("WaitCardPrompt", stSendManagePrompt);
        return true;
    }
    if (answer != "OK") {
        // Also a MANAGE without a manager validated in this transaction.
        FTransaction.WipeResponses();
        SetState("WaitCardPrompt", stDoneTransaction);
        return true;
    }
    std::string number = ValueOf(FTransaction.FResponses, "CardNumber");
    std::string expiry = ValueOf(FTransaction.FResponses, "Expiration");
    std::string track = ValueOf(FTransaction.FResponses, "TrackInfo");
    FTransaction.WipeResponses();
    if (!FTransaction.FTrackForwarded && IsKeyedBlockMark(track)) FTransaction.FKeyedBlock = true;
    FTransaction.FFields.clear();
    if (!number.empty() || FTransaction.FKeyedBlock) {
        FTransaction.FResponses = {"CardNumber=" + number, "Expiration=" + expiry};
        if (FTransaction.FKeyedBlock && !track.empty()) FTransaction.FResponses.push_back("TrackInfo=" + track);
        if (FParams.Cvv2PromptKeyed()) FTransaction.FFields.push_back(kCvv2Line);
        if (FParams.AddressPromptKeyed()) FTransaction.FFields.push_back(kHouseLine);
        if (FParams.ZipPromptKeyed()) FTransaction.FFields.push_back(kZipLine);
    } else if (!track.empty()) {
        FTransaction.FResponses = {"TrackInfo=" + track};
        if (FParams.Cvv2PromptSwiped()) FTransaction.FFields.push_back(kCvv2Line);
        if (FParams.AddressPromptSwiped()) FTransaction.FFields.push_back(kHouseLine);
        if (FParams.ZipPromptSwiped()) FTransaction.FFields.push_back(kZipLine);
    }
    FTransaction.FKeyedBlock = false;
    if (!FTransaction.FFields.empty()) {
        SetState("WaitCardPrompt", stSendExtraPrompt);
    } else {
        FTransaction.FCardRecord.Clear();
        if (!track.empty()) FTransaction.FCardRecord.SetTrackInfo(track);
        FTransaction.FCardRecord.SetCVV2Indicator("0");
        FinishCardRecord(number, expiry, "WaitCardPrompt");
    }
    SecureWipe(number);
    SecureWipe(expiry);
    SecureWipe(track);
    return true;
}

bool ZMainController::StepSendExtraPrompt()
{
    FTransaction.FButtons = KeypadLines(XKeypad::Extra, FParams.IsPhoneKeyLayout());
    FTransaction.FMessages.clear();
    FTransaction.FControls = {"swipe=none", "prior=Prior"};
    SendPrompt(cmtInvoke, 120, stWaitExtraPrompt);
    FTransaction.WipeResponses();
    return true;
}

bool ZMainController::StepWaitExtraPrompt()
{
    bool result = false;
    ZVuqControlBuf swipe;
    if (TakeSwipe(swipe)) {
        // No swipe is used here; identifying it may still mark a keyed block.
        FTransaction.FTrack.AssignSwipe(swipe.TrackInfo());
        IdentifyCard(FTransaction.FTrack.GetAccountNumber());
        FTransaction.FTrack.Clear();
        result = true;
    }
    if (!TakePromptAnswer(cmtInvoke, result)) return result;
    if (ValueOf(FTransaction.FResponses, "Result") != "OK") {
        FTransaction.WipeResponses();
        SetState("WaitExtraPrompt", stDoneTransaction);
        return true;
    }
    std::string number = ValueOf(FTransaction.FResponses, "CardNumber");
    std::string expiry = ValueOf(FTransaction.FResponses, "Expiration");
    std::string cvv2 = ValueOf(FTransaction.FResponses, "CVV2");
    std::string zip = ValueOf(FTransaction.FResponses, "BillingZip");
    std::string house = ValueOf(FTransaction.FResponses, "House");
    std::string track = ValueOf(FTransaction.FResponses, "TrackInfo");
    FTransaction.WipeResponses();
    FTransaction.FCardRecord.Clear();
    if (!track.empty()) FTransaction.FCardRecord.SetTrackInfo(track);
    FTransaction.FCardRecord.SetCVV2Indicator(cvv2.empty() ? "0" : "1");
    if (!cvv2.empty()) FTransaction.FCardRecord.SetCVV2Code(cvv2.substr(0, 4));
    FTransaction.FCardRecord.SetStreetAddress(house.substr(0, 30));
    FTransaction.FCardRecord.SetZipCode(zip.substr(0, 9));
    FinishCardRecord(number, expiry, "WaitExtraPrompt");
    for (std::string* s : {&number, &expiry, &cvv2, &zip, &house, &track}) SecureWipe(*s);
    return true;
}
