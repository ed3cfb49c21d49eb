#include "tray/ManageForm.h"

const XMenuProfile TfrmManage::kProfile{
    "TfrmManage",
    {{15, "Add Clerk", frFirstAction},
     {25, "Change PIN", frSecondAction},
     {35, "Delete Clerk", frThirdAction},
     {24, nullptr, frCancel}},
    {{frFirstAction, "ADD"}, {frSecondAction, "CHANGE"}, {frThirdAction, "REMOVE"}},
};
