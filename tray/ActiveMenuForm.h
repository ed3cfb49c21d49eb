// TfrmActiveMenu, the menu the main form runs for INVOKE ACTIVE MENU when an active pass-through card was
// swiped (the menu form of MenuForm.h): "POS Logon" on button 15 answers "Result=POSLOGON", "Manual Entry"
// on 35 "Result=MANUALENTRY"; button 25 does nothing; button 24 cancels.
#pragma once

#include "tray/MenuForm.h"

class TfrmActiveMenu : public ZMenuForm {
public:
    static const XMenuProfile kProfile;
    TfrmActiveMenu(TfrmPatent& patent, XModalHost& host) : ZMenuForm(kProfile, patent, host) {}
};
