// The controller's states: messages to the operator, key injection and the end of a transaction.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "core/TextHelpers.h"
#include "service/controller/MainController.h"
#include "service/controller/PromptLists.h"

namespace {

constexpr std::uint16_t kMessageSeconds = 120;
constexpr std::uint16_t kInjectSeconds = 30;
// The wait of NotAvailable after a message or an injection.
constexpr std::uint16_t kAfterMessageSeconds = 10;

const char* const kKeysNotTypedMessage = "Typing into the POS window failed";

}  // namespace

// ----- helpers of these states -----

void ZMainController::ContinueWithNextState(const char* reason)
{
    const std::uint8_t next = NextState == stCount ? static_cast<std::uint8_t>(stNotAvailable) : NextState;
    NextState = stCount;
    SetState(reason, next);
}

bool ZMainController::TakeStraySwipe()
{
    std::lock_guard guard(MainCS);
    if (DriverBuf.ApiSignature != "4") return false;
    DriverBuf.Clear();
    return true;
}

bool ZMainController::TakeClosingAnswer(std::int32_t Type, const char* reason)
{
    if (!FTray.TakeAnswerOfType(Type)) return false;
    FTransaction.FResponses = SplitLines(TrayRxControl.Responses());
    FTransaction.FMessages.clear();
    FTray.EmptyAnswers();
    SetDeadline(FDeadline, kAfterMessageSeconds);
    if (TrayRxControl.FunctionCode == cmtInjectKeys && TrayRxControl.ErrorIndicator == "Y") {
        // The tray could not type the text whole: the operator is told why before the machine goes on.
        const std::string why = TrayRxControl.LongError();
        Log(Format("INJECT KEYS failed (error %d): %s", TrayRxControl.ErrorCode, why.c_str()), llError);
        FTransaction.AddHistory("INJECT KEYS failed");
        FTransaction.FMessages = {kKeysNotTypedMessage, why};
        SetState("InjectError", stSendTrayMessage);
        return true;
    }
    ContinueWithNextState(reason);
    return true;
}

// ----- the states -----

bool ZMainController::StepSendTrayMessage()
{
    if (RequireTrayLink()) {
        FTransaction.FButtons = MessageButtons();
        FTransaction.FResponses.clear();
        FTransaction.FFields.clear();
        FTransaction.FControls.clear();
        TrayTxControl = FTransaction.PromptRecord(cmtInvokeMessage);
        SendToTray("TxTray ", true, "", false, stWaitTrayMessage, kMessageSeconds);
    }
    FTransaction.FActivities.clear();
    return true;
}

bool ZMainController::StepWaitTrayMessage()
{
    if (TakeStraySwipe()) {
        Log("Operator error - swiped a card while showing the message to the operator", llInfo);
        SetState("SwipeError", stSendTrayMessage);
        return true;
    }
    if (TakeClosingAnswer(cmtInvokeMessage, "DoneMessage")) return true;
    if (!DeadlinePassed(FDeadline)) return false;
    Log("not ready", llError);
    SetState("Timeout", stNotReady);
    return true;
}

bool ZMainController::StepSendTrayInjectKeys()
{
    if (RequireTrayLink()) {
        FTransaction.FButtons.clear();
        FTransaction.FResponses.clear();
        FTransaction.FFields.clear();
        FTransaction.FControls.clear();
        TrayTxControl = FTransaction.PromptRecord(cmtInjectKeys);
        TrayTxControl.SetInjectTarget(FTransaction.FInjectTarget);
        TrayTxControl.SetInjectData(FTransaction.InjectData);
        SendToTray("TxTray ", true, "", false, stWaitTrayInjectKeys, kInjectSeconds);
        // The text to type is in the sealed record that went out; the working copy goes at once.
        TrayTxControl.Clear();
    }
    FTransaction.FActivities.clear();
    return true;
}

bool ZMainController::StepWaitTrayInjectKeys()
{
    // The keys are typed once: a card swiped meanwhile is dropped, not answered by a second INJECT KEYS
    // that would type the text into the POS window again.
    if (TakeStraySwipe()) {
        Log("Operator error - swiped a card while trying to inject keys", llInfo);
        return true;
    }
    if (TakeClosingAnswer(cmtInjectKeys, "DoneInject")) {
        SecureWipe(FTransaction.InjectData);
        return true;
    }
    if (!DeadlinePassed(FDeadline)) return false;
    Log("not ready", llError);
    SecureWipe(FTransaction.InjectData);
    SetState("Timeout", stNotReady);
    return true;
}

bool ZMainController::StepDoneTransaction()
{
    FTransaction.ClearTargets();
    // What the transaction held of the card goes with it.
    FTransaction.FTrack.Clear();
    FTransaction.ClearCardRecords();
    SecureWipe(FTransaction.InjectData);
    KwbTxBuf.Clear();
    {
        std::lock_guard guard(MainCS);
        KwbRxBuf.Clear();
        TrayRxBuf.Clear();
    }
    SetState("DoneTrans", stReady);
    return true;
}
