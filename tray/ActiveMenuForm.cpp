#include "tray/ActiveMenuForm.h"

const XMenuProfile TfrmActiveMenu::kProfile{
    "TfrmActiveMenu",
    {{15, "POS Logon", frFirstAction}, {35, "Manual Entry", frSecondAction}, {24, nullptr, frCancel}},
    {{frFirstAction, "POSLOGON"}, {frSecondAction, "MANUALENTRY"}},
};
