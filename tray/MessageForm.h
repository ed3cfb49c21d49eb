// TfrmMessage, the message the main form runs for INVOKE MESSAGE, which closes itself after 30 s. Over the
// prompt-form parts (laid out as on the menu forms) it adds the read-only, borderless message box
// mmoMessage (4, 88; 464 × 193; 19 px) with the Messages lines, the button with tag 24 (288, 292;
// 161 × 65) and tmrMessage (1000 ms).
//
// Run: button 24 takes its caption from the Buttons lines (FButtonCaption) and is enabled exactly when
// captioned; the deadline is 30 s from now (on the program's steady clock) and the form is shown. Every
// timer tick either closes the form once the deadline has passed, or captions button 24 with
// FButtonCaption, a blank and the time left ("29", ... while less than a minute is left). Button 24,
// Enter and Escape close it at once. However it closes, the timer stops and the answer is "Result=CANCEL".
#pragma once

#include <cstdint>
#include <string>

#include <QTimer>

#include "core/_VuqClasses.h"
#include "tray/PromptForm.h"

class TfrmMessage : public ZPromptForm {
public:
    static constexpr int kCloseSeconds = 30;

    TfrmMessage(TfrmPatent& patent, XModalHost& host);

    void Run(const XStringList& Buttons, const XStringList& Messages, XStringList& Responses,
             const XStringList& Activities, std::int32_t ServiceBuild, std::int32_t TrayBuild,
             const std::string& ServiceIP, const std::string& ServiceMAC);

    // The timer's handler (a test calls it on its own clock).
    void tmrMessageTimer();
    QTimer& MessageTimer() { return tmrMessage; }
    ZSpeedButton& CloseButton() { return *btn24; }

private:
    ZNoticeBox* mmoMessage;
    ZSpeedButton* btn24;
    QTimer tmrMessage;
    TDeadline FCloseDeadline = 0;
    std::string FButtonCaption;
};
