// What the prompt forms (input, clerk management, message, active menu) share over the tray's form
// (VuqForm.h): the verbose-log warning, the notice box with the Activities lines, the build line, the notice
// link and the hidden swipe field that holds the keyboard focus.
//
// FormShow of a prompt form (at every showing): Top := (screen height - form height - 32) div 2, Left :=
// (screen width - form width - 32) div 2, the form is brought to the front and the swipe field takes the
// focus. Everything here runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include <QLabel>

#include "tray/PromptLists.h"
#include "tray/PromptWidgets.h"
#include "tray/VuqForm.h"

class TfrmPatent;

// The notice link "Portions of This Product Are Patent Protected" (56, 550; bold) with its picture
// (32, 548): a click on either shows the notice form at the owner's position.
class ZPatentLink {
public:
    ZPatentLink(ZVuqForm& owner, TfrmPatent& patent);
    ZClickLabel* lblPatent;
    ZClickLabel* imgPatent;
};

// Where a prompt form puts the parts that move between forms.
struct XPromptLayout {
    QRect Warning;  // lblVerboseWarning
    QPoint Notice;  // mmoBottomNotice, 417 × 78
    QPoint Swipe;   // edSwipe, width 0
};

// The layout of the menu forms (clerk management, active menu) and the message form; the input form, with
// its keypad, has its own.
inline constexpr XPromptLayout kMenuMessageLayout{QRect(8, 8, 465, 20), QPoint(32, 426), QPoint(8, 498)};

class ZPromptForm : public ZVuqForm {
public:
    ZPromptForm(const char* className, const XPromptLayout& layout, TfrmPatent& patent, XModalHost& host);

    // The common start of every Run: the notice box shows the Activities lines; the warning is emptied
    // and hidden when the log level is below 4, else shows "LOG LEVEL IS VERBOSE"; the build line is
    // "%s %s service %4.4d  tray %4.4d"; the swipe field is emptied.
    void StartRun(const XStringList& activities, std::int32_t serviceBuild, std::int32_t trayBuild,
                  const std::string& serviceIP, const std::string& serviceMAC);

    ZEntryField& SwipeField() { return *edSwipe; }

protected:
    void showEvent(QShowEvent* event) override;
    // What a form adds to FormShow.
    virtual void FormShow() {}
    // A key released in the swipe field: by default Enter gives OK, Escape Cancel, any other is swallowed.
    virtual void edSwipeKeyUp(int virtualKey);
    void mmoBottomNoticeClick();
    void HideVerboseWarning();

    QLabel* lblVerboseWarning;
    ZNoticeBox* mmoBottomNotice;
    QLabel* lblBuildNotice;
    ZEntryField* edSwipe;
    ZPatentLink FPatentLink;
};
