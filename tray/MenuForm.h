// The menu forms of clerk management (TfrmManage) and of an active pass-through card (TfrmActiveMenu):
// one form, a profile each. Over the prompt-form parts (the warning at (8, 8; 465 × 20), the notice box at
// (32, 426), the swipe field at (8, 498)) a menu adds lblHeader (32, 96; 313 × 30; centred, bold 21 px)
// and four buttons (24 px): 15 (56, 164), 25 (56, 236) and 35 (56, 308), each 249 × 65, and 24 (352, 308;
// 97 × 65).
//
// Run: buttons 15, 24, 25 and 35 take their captions from the Buttons lines (empty when none) and are
// enabled exactly when captioned. Then each Fields line in turn is split (only its caption is shown) and
// the form is shown: OK steps to the next line (after the last: "Result=OK"), Back to the previous one
// (the same on the first), Cancel ends with "Result=CANCEL", an action ends with its profile's "Result="
// line; any other result shows the same line again. An empty Fields list answers "Result=OK" at once,
// without showing the form. A button acts only when its caption is exactly its profile's (button 24:
// Cancel whatever its caption). In the swipe field Enter gives OK, Escape Cancel, other keys nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tray/PromptForm.h"

// What one button does: acts only when captioned Caption (nullptr: whatever its caption).
struct XMenuAction {
    int Tag;
    const char* Caption;
    int Result;
};

struct XMenuProfile {
    const char* ClassName;
    std::vector<XMenuAction> Actions;
    std::map<int, std::string> ResultTexts;  // an action's result -> the value of its "Result=" line
};

class ZMenuForm : public ZPromptForm {
public:
    static constexpr int kButtons[] = {15, 24, 25, 35};

    ZMenuForm(const XMenuProfile& profile, TfrmPatent& patent, XModalHost& host);

    // Returns empty when the menu ended, otherwise the error of a Fields line it could not read.
    std::string Run(const XStringList& Buttons, const XStringList& Fields, const XStringList& Controls,
                    XStringList& Responses, const XStringList& Activities, std::int32_t ServiceBuild,
                    std::int32_t TrayBuild, const std::string& ServiceIP, const std::string& ServiceMAC);

    const XFieldEntry& Entry() const { return FEntry; }
    ZSpeedButton* Button(int tag) const;

private:
    void btnSpeedClick(ZSpeedButton& button);

    const XMenuProfile& FProfile;
    QLabel* lblHeader;
    std::map<int, ZSpeedButton*> FButtons;
    XFieldEntry FEntry;
};
