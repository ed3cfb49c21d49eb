// The on-screen keyboard of capital letters and digits that the input form opens from its button 35 for
// prompts that need letters. Outer size 496 × 630 (the client area 480 × 592 inside a standard frame of
// 8 pixels and a 30-pixel caption), caption "Vuq® by Tarvix".
//
// Components: the header picture; the prompt lblHeader (32, 80; 313 × 30; bold 21-pixel font); the entry
// edInput (32, 110; 313 × 33; 21-pixel font), which keeps the focus; the letter and digit buttons btnA ..
// btnZ, btn0 .. btn9 (58 × 45, bold 16-pixel captions) in rows of five at x 32, 96, 158, 222, 286: A-E at
// y 146, F-J 194, K-O 242, P-T 290, U-Y 338, Z 386, 1-5 434, 6-9 and 0 at 482; at x 352, 113 × 45:
// btnBackspace "Backspace" (y 146), btnNumeric "10 Key" (290), btnCancel "Cancel" (386), btnEnter "Enter"
// (482); the notice link.
//
// Run sets the caption, the entry's password character, its limit |MaxLen| (0: none) and its text, and
// shows the form: result 1 (Enter: the text is in Text()), 2 ("10 Key") or 3 (Cancel), the last two with
// the text emptied. A letter or digit button appends its letter while the entry is below its limit; typing
// goes into the entry under the same limit; Backspace removes the last character. Keys released anywhere
// on the form: Enter acts as btnEnter, Escape as btnCancel.
//
// The text may be a security code or a PIN: the opener takes it and then calls WipeText, which wipes it
// and the entry; the entry is wiped whenever the form closes without Enter.
#pragma once

#include <cstdint>
#include <string>

#include "tray/PromptForm.h"

class TfrmKeyboard : public ZVuqForm {
public:
    static constexpr int kOuterWidth = 496;
    static constexpr int kOuterHeight = 630;

    TfrmKeyboard(TfrmPatent& patent, XModalHost& host);
    ~TfrmKeyboard() override;

    int Run(const std::string& Caption, const std::string& Text, std::int32_t MaxLen, char PasswordChar);
    // FText: the text handed back by Enter.
    const std::string& Text() const { return FText; }
    void WipeText();

    ZEntryField& Entry() { return *edInput; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void AddButton(const char* name, const char* caption, const QRect& geometry, bool bold);
    void LetterClick(const std::string& letter);
    void btnBackspaceClick();
    void btnEnterClick();
    void btnCancelClick(int result);
    void FormKeyUp(int virtualKey);
    void FocusEntry();

    QLabel* lblHeader;
    ZEntryField* edInput;
    ZPatentLink FPatentLink;
    std::string FText;
};
