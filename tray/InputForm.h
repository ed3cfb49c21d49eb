// TfrmInput, the form on which the operator answers an INVOKE: one prompt after another (card number,
// expiry date, security code, clerk number, PIN ...), each typed on the on-screen keypad, on the keyboard
// or swiped through a keyboard-wedge reader. The sequence comes as the Fields lines (one prompt each), the
// keypad captions as the Buttons lines ("btn11=7" ...), the options as the Controls lines ("prior",
// "maskcardinput", "swipe"); the answers go into Responses (PromptLists.h has the grammar).
//
// Layout (client area 480 × 592): header picture; lblHeader (32, 88; 416 × 30; bold 21 px); the entry
// edInput (32, 118; 313 × 33; 21 px; never focused); pnlStatus (352, 118; 97 × 32; bold "Status"); the
// keypad (24 px, by tag): 11-13, 21-23, 31-33, 41-43 at x 32, 104, 176 and y 156, 228, 300, 372 (64 × 64);
// 14 and 24 at x 248, y 156 and 228 (97 × 65); 344 at (248, 300; 96 × 137); 15, 25, 35, 45 at x 352, y 156,
// 228, 300, 372 (97 × 65); the notice box (32, 442); the build line (32, 524); the warning (0, 8; 480 × 20);
// the notice link; the swipe field (121, 522), which holds the focus; tmrInput (250 ms, from creation).
//
// Run shows the form modally once per prompt. Results of one showing: OK, Back, Cancel, Swipe, Manage;
// what each adds to Responses is in Run. Keys released in the swipe field and keypad clicks act by the
// tables in InputForm.cpp. A swipe arrives as characters typed into the swipe field and ended by Enter,
// or from the service as TakeSwipe while a prompt is shown.
//
// Track data that arrives before the sequence's first prompt is shown is parked (ParkSwipe: one slot) and
// taken as a swipe by the first prompt within one timer tick. The slot lives only for the sequence it was
// parked for: Run wipes it when the sequence ends, and DropParkedSwipe wipes it at once (the main form
// calls it when the INVOKE the data was parked for will not be shown).
//
// The value typed at a prompt starts from the answer it already has, so stepping back with Prior and
// confirming keeps an earlier answer. Values are stripped of CR, LF and NUL before they go into Responses.
// Everything the operator typed or swiped (the value, the entry, the swipe field, the parked slot, the
// keyboard's text) is wiped when the sequence ends; nothing of it is logged.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <QTimer>

#include "tray/PromptForm.h"

class TfrmKeyboard;

class TfrmInput : public ZPromptForm {
public:
    // The 18 buttons the Buttons lines caption (45 is captioned by the option "prior").
    static constexpr int kListedButtons[] = {11, 12, 13, 14, 15, 21, 22, 23, 24, 25, 31, 32, 33, 344, 35, 41, 42, 43};

    TfrmInput(TfrmKeyboard& keyboard, TfrmPatent& patent, XModalHost& host);
    ~TfrmInput() override;

    // Runs the whole sequence and adds its results to Responses. Returns empty when the sequence ended,
    // otherwise the error of the field line it could not read ("Invalid Element(3) in ..."): the sequence
    // stops there, with no Result line.
    std::string Run(const XStringList& Buttons, const XStringList& Fields, const XStringList& Controls,
                    XStringList& Responses, const XStringList& Activities, std::int32_t ServiceBuild,
                    std::int32_t TrayBuild, const std::string& ServiceIP, const std::string& ServiceMAC);

    // Track data from the service: with a prompt shown it is taken as a swipe (P2PE mode: the whole data;
    // otherwise from its first "%" or ";" on, and nothing without either); with none shown it is parked.
    void TakeSwipe(const std::string& Data);
    // Keeps the data for the sequence's first prompt (a later one replaces an earlier one).
    void ParkSwipe(const std::string& Data);
    void DropParkedSwipe();
    bool HasParkedSwipe() const { return !FParkedTrack.empty(); }
    // Opens the on-screen keyboard for the current prompt (button 35).
    void ShowKeyboard();

    // What the form holds, for its tests.
    const XFieldEntry& Entry() const { return FEntry; }
    const std::string& Value() const { return FValue; }
    bool CardNumberComplete() const { return FCardNumberComplete; }
    ZSpeedButton* Button(int tag) const;
    ZEntryField& InputField() { return *edInput; }
    QTimer& InputTimer() { return tmrInput; }

private:
    enum class XSwipeOption { Unused, Next, Skip, Done };

    void btnSpeedClick(ZSpeedButton& button);
    void edSwipeKeyUp(int virtualKey) override;
    void edInputChange();
    void FormShow() override;
    void tmrInputTimer();

    bool CardNumberPrompt() const;
    // Appends t to the value and (when intoEntry) to the entry, while the entry is below the limit.
    void TypeText(const std::string& t, bool intoEntry);
    void RemoveLastCharacter();
    void ClearValue();
    void EnterRule();
    // The swipe field := text, "Please Wait" on yellow, result Swipe.
    void AcceptSwipe(const std::string& text);
    void SetStatus(const char* text, const QColor& colour);
    // OK at a prompt: the value goes under the field's name.
    void StoreAnswer(XStringList& Responses);
    void WipeBuffers();

    TfrmKeyboard& FKeyboard;
    QLabel* lblHeader;
    ZEntryField* edInput;
    QLabel* pnlStatus;
    std::map<int, ZSpeedButton*> FButtons;
    QTimer tmrInput;

    XFieldEntry FEntry;
    std::string FValue;
    bool FCardNumberComplete = false;
    std::string FParkedTrack;
    bool FMaskCardInput = false;
};
