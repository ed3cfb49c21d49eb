// The controller's states: clerk management and the active menu. A validated manager adds a clerk, changes
// a clerk's PIN or removes a clerk (the number and PIN collected on the tray, a CLERK COMMAND to the
// gateway); an active pass-through card offers POS logon (its track typed into the POS window) or a keyed
// card transaction. Clerk numbers and PINs are never logged (the records' dumps mask them) and are wiped
// when the dialogue ends.
#include <mutex>
#include <string>
#include <vector>

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "core/P2PEGlobals.h"
#include "core/SecureWipe.h"
#include "service/CardIdentification.h"
#include "service/controller/MainController.h"
#include "service/controller/PromptLists.h"

namespace {

// A manager's choice: the command's message type and its history line.
struct XManageChoice {
    const char* Result;
    std::int32_t Type;
    const char* History;
};
constexpr XManageChoice kManageChoices[] = {
    {"ADD", cmtAddClerk, "add clerk card"},
    {"CHANGE", cmtChangeClerk, "change clerk card"},
    {"REMOVE", cmtRemoveClerk, "remove clerk card"},
};

}  // namespace

// ----- helpers of these states -----

void ZMainController::WipeAnswers()
{
    FTransaction.WipeResponses();
    TrayRxControl.Clear();
}

void ZMainController::BuildClerkCommand(std::int32_t type, const ZVuqControlBuf& clerk)
{
    NewKwbIdentity(type);
    KwbTxControl.SetClerkCardNumber(clerk.ClerkCardNumber());
    KwbTxControl.SetClerkHash(clerk.ClerkHash());
    KwbTxControl.SetClerkPinRequired(FParams.ClerkPinNeeded());
}

bool ZMainController::TakeMenuAnswer(std::int32_t menuType, const char* swipeLine, const char* reason,
                                     std::uint8_t menuState, std::string& result, bool& work)
{
    if (DriverBuf.ApiSignature == "4") {
        DriverBuf.Clear();
        Log(swipeLine, llInfo);
        SetState(reason, menuState);
        work = true;
        return false;
    }
    work = false;
    if (!TakePromptAnswer(menuType, work)) return false;
    result = ValueOf(FTransaction.FResponses, "Result");
    WipeAnswers();
    return true;
}

// ----- the states -----

// The manager menu. It opens only for a manager the gateway validated in this transaction: the card prompt
// offers it to no one else, and an answer asking for it otherwise ends the transaction.
bool ZMainController::StepSendManagePrompt()
{
    if (!FTransaction.ClerkBuf.ClerkIsManager()) {
        Log("manager menu refused - no manager validated in this transaction", llInfo);
        SetState("NoManager", stDoneTransaction);
        return true;
    }
    WipeAnswers();
    FTransaction.FMessages.clear();
    FTransaction.FButtons = MenuButtons("Add Clerk", FParams.ClerkPinNeeded() ? "Change PIN" : nullptr, "Delete Clerk");
    FTransaction.FFields = {"Option=Select manager function=1"};
    FTransaction.FControls = {"swipe=Done"};
    SendPrompt(cmtInvokeManager, 120, stWaitManagePrompt);
    return true;
}

bool ZMainController::StepWaitManagePrompt()
{
    std::lock_guard guard(MainCS);
    std::string result;
    bool work = false;
    if (!TakeMenuAnswer(cmtInvokeManager, "Operator error - swiped a card while waiting for menu selection",
                        "WaitMenuPrompt", stSendManagePrompt, result, work))
        return work;
    FTransaction.ManageBuf.Clear();
    for (const XManageChoice& choice : kManageChoices) {
        if (result != choice.Result) continue;
        FTransaction.ManageBuf.FunctionCode = choice.Type;
        FTransaction.AddHistory(choice.History);
        Log(choice.History, llSensitive);
        SetState("WaitMenuPrompt", stSendGetClerkPrompt);
        return true;
    }
    SetState("WaitMenuPrompt", stDoneTransaction);
    return true;
}

// The clerk's number (typed or swiped) and, when PINs are asked for, the new PIN twice.
bool ZMainController::StepSendGetClerkPrompt()
{
    FTransaction.FButtons = KeypadLines(XKeypad::Prior, FParams.IsPhoneKeyLayout());
    WipeAnswers();
    FTransaction.FMessages.clear();
    FTransaction.FFields = {"ClerkCardNumber=Enter Clerk Card Number=32"};
    if (FParams.ClerkPinNeeded() && FTransaction.ManageBuf.FunctionCode == cmtAddClerk) {
        FTransaction.FFields.push_back("PIN=Enter PIN=-4");
        FTransaction.FFields.push_back("PIN2=Verify PIN=-4");
    } else if (FParams.ClerkPinNeeded() && FTransaction.ManageBuf.FunctionCode == cmtChangeClerk) {
        FTransaction.FFields.push_back("PIN=Enter NEW PIN=-4");
        FTransaction.FFields.push_back("PIN2=Verify NEW PIN=-4");
    }
    FTransaction.FControls = {"swipe=Next", "prior=Prior"};
    SendPrompt(cmtInvoke, 120, stWaitGetClerkPrompt);
    return true;
}

bool ZMainController::StepWaitGetClerkPrompt()
{
    std::lock_guard guard(MainCS);
    if (DriverBuf.ApiSignature == "4") {
        // Only a clerk card goes on to the prompt, its track as it came from the reader in every mode.
        FTransaction.FTrack.AssignSwipe(DriverBuf.TrackInfo());
        if (IdentifyCard(FTransaction.FTrack.GetAccountNumber(), true) == ccClerk) ForwardTrackData(DriverBuf, true);
        DriverBuf.Clear();
        FTransaction.FTrack.Clear();
        return true;
    }
    bool timedOut = false;
    if (!TakePromptAnswer(cmtInvoke, timedOut)) return timedOut;
    if (ValueOf(FTransaction.FResponses, "Result") != "OK") {
        WipeAnswers();
        SetState("WaitClerkPrompt", stDoneTransaction);
        return true;
    }
    // Each answer sets the clerk anew, so nothing of an earlier, mistyped attempt goes to the gateway.
    std::string number = ValueOf(FTransaction.FResponses, "ClerkCardNumber");
    FTransaction.ManageBuf.SetClerkCardNumber(number);
    SecureWipe(number);
    FTransaction.ManageBuf.SetTrackInfo("");
    FTransaction.ManageBuf.SetClerkHash("");
    if (FTransaction.ManageBuf.ClerkCardNumber().empty()) {
        std::string track = ValueOf(FTransaction.FResponses, "TrackInfo");
        FTransaction.ManageBuf.SetTrackInfo(track);
        FTransaction.FTrack.AssignSwipe(track);
        FTransaction.ManageBuf.SetClerkCardNumber(FTransaction.FTrack.GetAccountNumber());
        FTransaction.FTrack.Clear();
        SecureWipe(track);
    }
    std::string pin = ValueOf(FTransaction.FResponses, "PIN");
    std::string pin2 = ValueOf(FTransaction.FResponses, "PIN2");
    if (!pin.empty()) FTransaction.ManageBuf.SetClerkHash(ClerkPinHash(FParams.FSerialNumber, pin));
    const bool mismatch = FTransaction.ManageBuf.FunctionCode != cmtRemoveClerk && pin != pin2;
    SecureWipe(pin);
    SecureWipe(pin2);
    WipeAnswers();
    if (mismatch) {
        // Nothing of the mistyped attempt is kept while the prompt is asked again.
        FTransaction.ManageBuf.SetClerkCardNumber("");
        FTransaction.ManageBuf.SetTrackInfo("");
        FTransaction.ManageBuf.SetClerkHash("");
        FTransaction.AddHistory("pin mismatch - retry");
        SetState("WaitClerkPrompt", stSendGetClerkPrompt);
    } else {
        SetState("WaitClerkPrompt", stSendKwbClerkCommand);
    }
    return true;
}

bool ZMainController::StepSendKwbClerkCommand()
{
    BuildClerkCommand(FTransaction.ManageBuf.FunctionCode, FTransaction.ManageBuf);
    SendKwbRequest(FKwbClient.get(), "CB", NextRequestorReference(), 25, stWaitKwbClerkCommand);
    return true;
}

bool ZMainController::StepWaitKwbClerkCommand()
{
    std::lock_guard guard(MainCS);
    ZVuqApiBuf reply;
    if (!FGateway.TakeAnswer(reply)) {
        if (!DeadlinePassed(FDeadline)) return false;
        FSysLog->ReportError("no response from the KWB");
        Log("no response to CLERK COMMAND from KWB", llError);
        FTransaction.AddMessage("Timeout Error");
        FTransaction.AddMessage("no response from the KWB for CLERK COMMAND");
        SetNextState("ClerkError @5461", stNotAvailable);
        SetState("ClerkError @5462", stSendTrayMessage);
    } else {
        Log(reply.LongTrace("Rx"), llInfo);
        if (reply.ErrorIndicator != "N" || reply.ControlText().size() <= 10) {
            GatewayErrorPath(reply, "ClerkError @5448", "ClerkError @5450", "ClerkError @5451");
        } else {
            FGateway.Decode(reply);
            if (KwbRxControl.ErrorIndicator != "N") {
                // The gateway refused the command: told to the operator, then NotAvailable.
                const std::string text = KwbRxControl.LongError();
                FTransaction.AddHistory(text);
                FSysLog->ReportError(text);
                FTransaction.AddMessage(Format("Error=%d", KwbRxControl.ErrorCode));
                FTransaction.AddMessage(text);
                SetState("ClerkError @5440", stSendTrayMessage);
            } else {
                SetState("NoError", stDoneTransaction);
            }
        }
    }
    // The dialogue is over: the clerk's number and PIN hash go from every record that held them.
    FTransaction.ManageBuf.Clear();
    KwbTxControl.Clear();
    KwbTxBuf.Clear();
    return true;
}

bool ZMainController::StepSendActiveMenuPrompt()
{
    WipeAnswers();
    FTransaction.FMessages.clear();
    FTransaction.FButtons = MenuButtons("POS Logon", nullptr, "Manual Entry");
    FTransaction.FFields = {"Option=Select function=1"};
    FTransaction.FControls = {"swipe=None"};
    SendPrompt(cmtInvokeActiveMenu, 120, stWaitActiveMenuPrompt);
    return true;
}

bool ZMainController::StepWaitActiveMenuPrompt()
{
    std::lock_guard guard(MainCS);
    std::string result;
    bool work = false;
    if (!TakeMenuAnswer(cmtInvokeActiveMenu, "Operator error - swiped a card while waiting for active menu selection",
                        "WaitActiveMenuPrompt", stSendActiveMenuPrompt, result, work))
        return work;
    if (result == "POSLOGON") {
        FTransaction.AddHistory("pos logon");
        Log("pos logon", llSensitive);
        // Only an active pass-through card's clear track is typed: the track of a reader that does not
        // encrypt, or in encrypting-reader mode the clear part of the reader's block, never the block itself,
        // and never the track of any other class of card. The card is classified as Ready classified it.
        bool clearTrack;
        const std::uint8_t cls = ClassifySwipe(FTransaction.ActiveBuf, clearTrack);
        // A type-1 reader's block was classified by its clear part, which the classification kept.
        std::string text = clearTrack            ? FTransaction.ActiveBuf.TrackInfo()
                           : P2PEReaderType == 1 ? FTransaction.FTrack.GetTrack()
                                                 : FTransaction.ActiveBuf.DeviceData();
        FTransaction.FTrack.Clear();
        if (cls != ccActivePassThru || text.empty() || IsP2PEBlock(text)) {
            SecureWipe(text);
            Log("pos logon refused - no clear track of an active pass-through card", llInfo);
            SetState("Passthru", stDoneTransaction);
            return true;
        }
        FTransaction.TakeInjectData(text);
        SecureWipe(text);
        FTransaction.FInjectTarget = 0;
        SetState("Passthru", stSendTrayInjectKeys);
        SetNextState("Passthru", stReady);
    } else if (result == "MANUALENTRY") {
        FTransaction.AddHistory("manual entry");
        Log("manual entry", llSensitive);
        FTransaction.ActiveBuf.Clear();
        DriverBuf.Clear();
        FTransaction.ManageBuf.Clear();
        FTransaction.FTrack.Clear();
        FTransaction.CardBuf.Clear();
        SetState("WaitActiveMenuPrompt", stStartTransactionHotKey);
    } else {
        SetState("WaitActiveMenuPrompt", stDoneTransaction);
    }
    return true;
}
