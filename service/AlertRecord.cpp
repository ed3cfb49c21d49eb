#include "service/AlertRecord.h"

void MakeAlertRecord(ZVuqApiBuf& record, std::int32_t code, const std::string& category, const std::string& text)
{
    record.Clear();
    record.ApiSignature = "$";
    record.ApiFormat = "0";
    record.SetFunctionCode(197);
    record.RequestorReference = "";
    record.SetAlertSource("VUQ");
    record.SetAlertCode(code);
    record.SetAlertField3("");
    record.SetAlertCategory(category);
    record.SetAlertField5(0);
    record.SetAlertField6(0);
    record.SetAlertText(text);
}
