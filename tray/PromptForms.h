// The tray's six prompt forms, created once (input, clerk management, message, active menu, notice,
// keyboard) and kept for the program's run, and the calls the main form makes on them. All on the
// user-interface thread; each form runs modally inside the main form's step.
//
// RunForm runs the form of a form request (INVOKE, INVOKE MANAGER, INVOKE MESSAGE, INVOKE ACTIVE MENU)
// with the request's lists and the build line's values; the form adds its answer to lists.Responses.
// It returns empty when the form ended, otherwise why it could not: a field line the form could not read
// ("Invalid Element(3) in ...") or a type without a form. Responses then hold the answers so far and no
// Result line; the main form decides how the request is ended.
//
// EndShowing, when the program ends while a form is open: the open forms close with Cancel and no form is
// shown any more, so a running request ends with "Result=CANCEL" (a program that is ending runs no new
// modal loop, and a form shown again and again would never end). EndRequest does the same for the form
// request being run only, when there is no one left to answer: the next RunForm shows its forms again.
//
// Track data for the input form: TakeSwipe while an INVOKE's sequence runs; ParkSwipe when an INVOKE has
// been received and its form is not shown yet (the first prompt takes it); DropParkedSwipe when that INVOKE
// will not be shown after all. A sequence wipes the parked slot when it ends, so parked data never reaches
// a later sequence. Track data at any other time is not for the forms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tray/ActiveMenuForm.h"
#include "tray/InputForm.h"
#include "tray/KeyboardForm.h"
#include "tray/ManageForm.h"
#include "tray/MessageForm.h"
#include "tray/PatentForm.h"

// The line lists of a form request (wiped when they go: Responses carry what the operator typed).
struct XFormLists {
    XStringList Buttons, Fields, Controls, Responses, Activities, Messages;
    ~XFormLists();
};

// What a form shows on its build line.
struct XFormBuild {
    std::int32_t ServiceBuild = 0, TrayBuild = 0;
    std::string ServiceIP, ServiceMAC;
};

class ZPromptForms {
public:
    // host: how the forms are shown (none: each form's own modal loop); it must outlive the forms.
    explicit ZPromptForms(XModalHost* host = nullptr);

    std::string RunForm(std::int32_t type, XFormLists& lists, const XFormBuild& build);

    void TakeSwipe(const std::string& track) { Input.TakeSwipe(track); }
    void ParkSwipe(const std::string& track) { Input.ParkSwipe(track); }
    void DropParkedSwipe() { Input.DropParkedSwipe(); }

    void EndShowing() { FHost.End(); }
    void EndRequest() { FHost.EndRequest(); }

private:
    ZExecModalHost FExecHost;
    ZEndableHost FHost;

public:
    TfrmPatent Patent;
    TfrmKeyboard Keyboard;
    TfrmInput Input;
    TfrmManage Manage;
    TfrmMessage Message;
    TfrmActiveMenu ActiveMenu;
};
