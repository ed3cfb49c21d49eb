// The notice page every prompt form and the keyboard open from their link "Portions of This Product Are
// Patent Protected": the title "Patent Protected Technologies" (24, 88; bold 24-pixel font), a read-only,
// borderless text box with the notice (24, 128; 417 × 129; 15-pixel font) and the link "back" (40, 548;
// bold 17-pixel font) with its arrow (24, 550). The link and its arrow close the page with OK; Enter
// released while the form itself has the focus closes it with OK, Escape with Cancel. No opener uses the
// result. Created once; the opener places it at its own position before it runs it.
#pragma once

#include "tray/PromptWidgets.h"
#include "tray/VuqForm.h"

class TfrmPatent : public ZVuqForm {
public:
    explicit TfrmPatent(XModalHost& host);

    // Shows the notice until it is closed.
    int Run() { return ShowModal(); }

    static const char* const kNoticeText;

protected:
    void showEvent(QShowEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void lblBackClick() { done(frOK); }

    QLabel* lblPatent;
    ZNoticeBox* mmoNotice;
    ZClickLabel* lblBack;
    ZClickLabel* imgBack;
};
