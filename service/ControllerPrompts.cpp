// The controller's prompts on the tray and its clerk commands to the gateway: the keypads, the clerk PIN
// hash, the class of a swipe, the send and answer of a prompt, the swipe forwarded to an open prompt, and
// the CLERK COMMAND record with its error path.
#include <charconv>
#include <string>
#include <vector>

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "core/NumberText.h"
#include "core/P2PEGlobals.h"
#include "core/RecordText.h"
#include "core/SecureWipe.h"
#include "core/TextHelpers.h"
#include "core/_VuqClasses.h"
#include "service/MainController.h"

namespace {

// The first count characters of text read as a number; fallback when they are not one.
std::int32_t PrefixNumber(const std::string& text, std::int32_t count, std::int32_t fallback)
{
    std::int32_t value = 0;
    return TryStrToInt(text.substr(0, static_cast<std::size_t>(count)), value) ? value : fallback;
}

// A comma-separated card-range entry: Low, High, Length (0 when missing, 4 when not a number, at most 9)
// and Mode ("?" when missing). Every field, the last one too, ends in a comma.
struct XRangeEntry {
    std::string Low, High, Mode = "?";
    std::int32_t Length = 0;
};

XRangeEntry SplitRange(const std::string& value)
{
    XRangeEntry entry;
    std::string field;
    int n = 0;
    for (char c : value + ",") {
        if (c != ',') {
            field += c;
            continue;
        }
        switch (n++) {
        case 0: entry.Low = field; break;
        case 1: entry.High = field; break;
        case 2: entry.Length = PrefixNumber(field, 9, 4); break;
        case 3: entry.Mode = field; break;
        default: break;
        }
        field.clear();
    }
    if (entry.Length > 9) entry.Length = 9;
    if (entry.Length < 0) entry.Length = 0;
    return entry;
}

// Characters first..first+count-1 of text (counted from 1), as many as there are.
std::string Chars(const std::string& text, std::size_t first, std::size_t count)
{
    return first - 1 >= text.size() ? std::string() : text.substr(first - 1, count);
}

// The clear part of a type-1 encrypting reader's "83" block: from character 21, as long as the three
// hexadecimal lengths at characters 11-16 add up to, less one.
std::string P2PEClearPart(const std::string& block)
{
    auto hex = [&](std::size_t at) {
        const std::string two = Chars(block, at, 2);
        long value = 0;
        const auto [end, error] = std::from_chars(two.data(), two.data() + two.size(), value, 16);
        return !two.empty() && error == std::errc() && end == two.data() + two.size() ? value : 0L;
    };
    const long length = hex(11) + hex(13) + hex(15) - 1;
    return length > 0 ? Chars(block, 21, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

std::vector<std::string> ZMainController::KeypadLines(const char* btn15, const char* btn35, const char* btn42,
                                                      const char* btn45) const
{
    const bool phone = IsPhoneKeyLayout();
    const char* top = phone ? "123" : "789";
    const char* bottom = phone ? "789" : "123";
    return {Format("btn11=%c", top[0]),    Format("btn12=%c", top[1]),    Format("btn13=%c", top[2]),
            "btn14=Clear",                 std::string("btn15=") + btn15, "btn21=4",
            "btn22=5",                     "btn23=6",                     "btn24=Cancel",
            "btn25=",                      Format("btn31=%c", bottom[0]), Format("btn32=%c", bottom[1]),
            Format("btn33=%c", bottom[2]), "btn344=Enter",                std::string("btn35=") + btn35,
            "btn41=0",                     std::string("btn42=") + btn42, "btn43=<",
            std::string("btn45=") + btn45};
}

std::string ZMainController::ClerkPinHash(std::int32_t Serial, const std::string& PIN)
{
    std::string text = Format("%d", Serial) + "/" + PIN;
    std::string hash = SHA1Base64(text);
    SecureWipe(text);
    return hash;
}

std::uint8_t ZMainController::IdentifyCard(const std::string& Block)
{
    auto keyedMark = [&](const std::string& text) {
        if (UpperCaseAscii(Chars(text, 7, 2)) == "C0") FKeyedBlock = true;
    };
    if (P2PEActive && P2PEReaderType == 1) {
        if (Chars(Block, 7, 2) != "83") {
            keyedMark(Block);
            return ccBlock;
        }
        std::string clear = P2PEClearPart(Block);
        FTrack.AssignSwipe(clear);
        SecureWipe(clear);
    }
    // A type-1 encrypting reader's clear block is classified by the account number found in it.
    const std::string& Number = P2PEActive && P2PEReaderType == 1 ? FTrack.GetAccountNumber() : Block;
    if (Number.size() < 4) return ccPassive;
    if (IsP2PEBlock(Number)) {
        keyedMark(Number);
        return ccBlock;
    }
    Log(Format("Compare to ClerkCard / Passthrough CardNumber(%s)",
               (Number.substr(0, 4) + std::string(Number.size() - 4, 'X')).c_str()),
        llDetail);

    auto between = [&](const char* kind, const XRangeEntry& e) {
        const std::int32_t a = PrefixNumber(e.Low, e.Length, 0);
        const std::int32_t b = PrefixNumber(e.High, e.Length, 9999);
        const std::int32_t c = PrefixNumber(Number, e.Length, 0);
        const bool match = a <= c && c <= b;
        Log(Format("%s:  Is %d between %d and %d?", kind, c, a, b) + (match ? " MATCH" : " SKIPPED"), 3);
        return match;
    };
    for (int n = 1; n <= 9999; ++n) {
        const std::string value = GetParameter(Format("BINCLERK%4.4d", n));
        if (value.empty()) break;
        const XRangeEntry e = SplitRange(value);
        if (static_cast<std::size_t>(e.Length) < Number.size()) continue;
        if (between("Clerk", e)) return ccClerk;
    }
    if (!GetParameter("BINSTANDARD0001").empty()) {
        const std::uint32_t cardMask =
            Number.size() >= 5 && Number.size() <= 32 ? 1u << (Number.size() - 5) : 0u;
        const std::int32_t prefix = PrefixNumber(Number.substr(0, 8) + "00000000", 8, 0);
        for (int n = 1; n <= 9999; ++n) {
            const std::string value = GetParameter(Format("BINSTANDARD%4.4d", n));
            if (value.empty()) break;
            const std::int32_t low = PrefixNumber(Chars(value, 3, 8), 8, 99999999);
            const std::int32_t high = PrefixNumber(Chars(value, 11, 8), 8, 1);
            const std::int32_t lengthMask = PrefixNumber(Chars(value, 19, 8), 8, 0);
            if ((cardMask & static_cast<std::uint32_t>(lengthMask)) != 0 && low <= prefix && prefix <= high) {
                Log(Format("IdentifyCard:  %8.8d matches %8.8d %8.8d %d %d %s", prefix, low, high,
                           static_cast<int>(cardMask), lengthMask, Chars(value, 1, 2).c_str()),
                    3);
                return ccPayment;
            }
        }
        return ccPassive;
    }
    for (int n = 1; n <= 9999; ++n) {
        const std::string value = GetParameter(Format("BINPASSTHRU%4.4d", n));
        if (value.empty()) break;
        const XRangeEntry e = SplitRange(value);
        if (between("Passthru", e)) return e.Mode == "A" ? ccActive : ccPassive;
    }
    return ccPayment;
}

void ZMainController::SendPrompt(std::int32_t type, std::uint16_t Seconds, std::uint8_t waitState)
{
    if (RequireTrayLink()) {
        NewControl(TrayTxControl, type);
        TrayTxControl.SetButtons(ListText(FButtons));
        TrayTxControl.SetFields(ListText(FFields));
        TrayTxControl.SetMessages(ListText(FMessages));
        TrayTxControl.SetControls(ListText(FControls));
        TrayTxControl.SetResponses(ListText(FResponses));
        TrayTxControl.SetActivities(ListText(FActivities));
        SendToTray("TxTray ", true, "", false, waitState, Seconds);
    }
    FActivities.clear();
}

bool ZMainController::TakePromptAnswer(bool& timedOut)
{
    timedOut = false;
    if (TakeTrayAnswer("", true, "RxTray ")) {
        for (std::string& line : FResponses) SecureWipe(line);
        FResponses = SplitLines(TrayRxControl.Responses());
        return true;
    }
    if (DeadlinePassed(FDeadline)) {
        Log("not ready", llError);
        SetState("Timeout", stNotReady);
        timedOut = true;
    }
    return false;
}

void ZMainController::ForwardTrackData(const std::string& TrackInfo)
{
    if (!TrayConnected()) {
        Log("logic fault - fnTRACKDATA not sent", llError);
        return;
    }
    NewControl(TrayTxControl, cmtTrackData);
    TrayTxControl.SetTrackInfo(TrackInfo);
    // The prompt's answer may be waiting already: it stays in its mailbox.
    HandToTray("TxTray ", true, "", false, false);
    TrayTxControl.Clear();
}

void ZMainController::WipeAnswers()
{
    for (std::string& line : FResponses) SecureWipe(line);
    FResponses.clear();
    TrayRxControl.Clear();
}

void ZMainController::NewTerminalControl(std::int32_t type)
{
    NewControl(KwbTxControl, type);
    KwbTxControl.SetKwbAddress(FKwbAddress);
    KwbTxControl.SetKwbPort(FKwbPort);
    KwbTxControl.SetSerial(0);
    KwbTxControl.SetSlot(0);
    KwbTxControl.SetIPAddress(FLocalIP);
    KwbTxControl.SetMACAddress(FLocalMAC);
    KwbTxControl.SetServiceBuild(FBuildManager ? FBuildManager->Build() : 0);
    KwbTxControl.SetTrayBuild(FTrayBuild);
}

void ZMainController::BuildClerkCommand(std::int32_t type, const ZVuqControlBuf& clerk)
{
    NewTerminalControl(type);
    KwbTxControl.SetClerkCardNumber(clerk.ClerkCardNumber());
    KwbTxControl.SetClerkHash(clerk.ClerkHash());
    KwbTxControl.SetClerkPinRequired(ClerkPinNeeded());
}

void ZMainController::KwbErrorToOperator(const ZVuqApiBuf& reply, const char* cantConnectReason,
                                         const char* notAvailableReason, const char* messageReason)
{
    NoteKwbError(reply);
    if (reply.ErrorCode == 12001) {
        SetNextState(cantConnectReason, stCantConnect);
    } else {
        SetNextState(notAvailableReason, stNotAvailable);
    }
    SetState(messageReason, stSendTrayMessage);
}
