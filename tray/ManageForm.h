// TfrmManage, the clerk-management menu the main form runs for INVOKE MANAGER (the menu form of
// MenuForm.h): "Add Clerk" on button 15 answers "Result=ADD", "Change PIN" on 25 "Result=CHANGE",
// "Delete Clerk" on 35 "Result=REMOVE"; button 24 cancels.
#pragma once

#include "tray/MenuForm.h"

class TfrmManage : public ZMenuForm {
public:
    static const XMenuProfile kProfile;
    TfrmManage(TfrmPatent& patent, XModalHost& host) : ZMenuForm(kProfile, patent, host) {}
};
