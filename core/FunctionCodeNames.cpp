#include "core/FunctionCodeNames.h"

#include <algorithm>
#include <iterator>

#include "core/Format.h"
#include "core/NumberText.h"

namespace {

struct XNamedCode {
    const char* Code;
    const char* Name;
};

// The gateway's host-side letter codes.
const XNamedCode kLetterCodes[] = {
    {"H?", "HOSTCAP"},
    {"H0", "HOST PHONETEST"},
    {"HT", "HOST TRANZTEST"},
    {"H1", "HOST AUTH"},
    {"H2", "HOST SETTLE"},
    {"H3", "HOST START"},
    {"H4", "HOST CONFIRM"},
    {"H5", "HOST CLOSE"},
    {"H6", "HOST VOID"},
    {"H7", "HOST CHECK"},
    {"H8", "HOST DEBIT"},
    {"H9", "HOST DB CONFIRM"},
    {"HA", "HOST NDC KEYCHANGE"},
    {"HB", "HOST NDCDB"},
    {"HC", "HOST NDCDB CONFIRM"},
    {"HD", "HOST NDCSN CONFIRM"},
    {"HE", "HOST NDCMAC CONFIRM"},
    {"HF", "MONERIS INIT"},
    {"HZ", "ONLINE CREDIT"},
    {"K0", "BULK HEADER"},
    {"K1", "BULK DETAIL"},
    {"K2", "BULK TRAILER"},
    {"X0", "LARGE HEADER"},
    {"X1", "LARGE DETAIL"},
    {"X2", "LARGE TRAILER"},
};

struct XNamedNumber {
    std::int32_t Number;
    const char* Name;
};

// The gateway's function numbers, in ascending order.
const XNamedNumber kFunctions[] = {
    {1, "CHK ACCT"},
    {2, "CHK DIGIT"},
    {3, "ONLINE AUTH"},
    {4, "ONLINE SETTLE"},
    {5, "OFFLINE AUTH"},
    {6, "OFFLINE SETTLE"},
    {7, "GET INVOICE"},
    {8, "DELETE INVOICE"},
    {9, "VALIDATE CARD"},
    {10, "STATUS"},
    {11, "GET DBA"},
    {12, "GET USER"},
    {13, "GET NEXT INVOICE"},
    {14, "GET PRIOR INVOICE"},
    {15, "ASSIGN INVOICE"},
    {16, "GET NEXT DBA"},
    {17, "GET PRIOR DBA"},
    {18, "ONLINE CANCEL"},
    {19, "ONLINE AUTH[I]"},
    {20, "ONLINE SETTLE[I]"},
    {21, "OFFLINE AUTH[I]"},
    {22, "OFFLINE SETTLE[I]"},
    {23, "VALID CHKIDS"},
    {24, "ONLINE CHECK"},
    {25, "CHK STATUS"},
    {27, "WAIT AUTH"},
    {28, "WAIT AUTH[I]"},
    {29, "WAIT SETTLE"},
    {30, "WAIT SETTLE[I]"},
    {31, "WAIT CHECK"},
    {32, "SIGCAP"},
    {33, "RENUM INVOICE"},
    {34, "GET VOICE"},
    {36, "WAIT ACTIVATE"},
    {37, "WAIT DEACTIVATE"},
    {38, "WAIT REACTIVATE"},
    {39, "ONLINE ACTIVATE"},
    {40, "ONLINE DEACTIVATE"},
    {41, "ONLINE REACTIVATE"},
    {48, "QMR GETDETAIL"},
    {49, "QMR VALIDATE"},
    {50, "QMR CHANGE PWD"},
    {51, "ONLINE AUTH[F]"},
    {52, "ONLINE SETTLE[F]"},
    {53, "OFFLINE AUTH[F]"},
    {54, "OFFLINE SETTLE[F]"},
    {55, "QMR REPORT"},
    {56, "ONLINE CREDIT-A"},
    {57, "WAIT CREDIT-A"},
    {58, "ONLINE CREDIT-S"},
    {59, "WAIT CREDIT-S"},
    {67, "ONLINE AUTH[I][F]"},
    {68, "ONLINE SETTLE[I][F]"},
    {69, "OFFLINE AUTH[I][F]"},
    {70, "OFFLINE SETTLE[I][F]"},
    {72, "DELETE INVOICE[F]"},
    {74, "ONLINE SETTLE[P]"},
    {75, "WAIT AUTH[F]"},
    {76, "WAIT AUTH[I][F]"},
    {77, "WAIT SETTLE[F]"},
    {78, "WAIT SETTLE[I][F]"},
    {79, "WAIT SETTLE[P]"},
    {80, "SUBMIT BATCH"},
    {81, "FRAUD SENTRY"},
    {82, "HUB IMPORT"},
    {83, "GET CARD KEY"},
    {84, "REBUILD DB"},
    {85, "RESET MT"},
    {95, "TOTALS REQUEST"},
    {96, "WAIT ISSUE"},
    {97, "WAIT INQUIRY"},
    {102, "ONLINE ISSUE"},
    {103, "ONLINE INQUIRY"},
    {145, "DISPLAY CLEAR"},
    {146, "DISPLAY LINE ITEM"},
    {147, "POLL SWIPE DATA"},
    {148, "CLEARLINEITEMS"},
    {149, "DISPLAY LINE ITEMS"},
    {151, "PINPAD RESET"},
    {152, "NDC GET SN"},
    {153, "NDC CONFIRM"},
    {154, "NDC EXCHANGE KEYS"},
    {155, "NDC CONFIRM EXCHANGE KEYS"},
    {156, "NDC START DEBIT"},
    {157, "NDC GET MAC"},
    {158, "NDC PROC DEBIT"},
    {159, "NDC CONFIRM DEBIT "},
    {176, "START BATCH"},
    {177, "SETTLE DETAIL"},
    {178, "CLOSE BATCH"},
    {186, "GET BIN SPIN NODE"},
    {192, "GET PUBLIC KEY"},
    {193, "GET KEYPAGE"},
    {194, "SET SESS PWD"},
    {195, "GET UPDATE"},
    {196, "GET PARAMETERS"},
    {197, "ALERT"},
    {198, "OFFLINE UPLOAD"},
    {199, "GET OFFLINE KEY"},
    {200, "GET PUBLIC KEYS"},
    {201, "STORE SECURE DATA"},
    {203, "CLERK COMMAND"},
    {208, "ONLINE EXEC"},
    {209, "WAIT EXEC"},
    {212, "DEBIT LOGON"},
    {213, "DEBIT REQUEST"},
    {214, "DEBIT RESPONSE"},
    {220, "GET RAW TID"},
    {221, "GET RAW MID"},
    {222, "GET RAW SECTIONS"},
    {223, "GET RAW SECTION"},
    {224, "TOKEN STORE ADD"},
    {225, "TOKEN STORE DELETE"},
    {226, "TOKEN STORE DUP"},
};

}  // namespace

std::string FunctionNumberName(std::int32_t n)
{
    auto it = std::lower_bound(std::begin(kFunctions), std::end(kFunctions), n,
                               [](const XNamedNumber& entry, std::int32_t value) { return entry.Number < value; });
    if (it != std::end(kFunctions) && it->Number == n) return it->Name;
    return Format("UNKNOWN (%d)", n);
}

std::string FunctionCodeName(const std::string& code)
{
    for (const XNamedCode& entry : kLetterCodes)
        if (code == entry.Code) return entry.Name;
    // Hexadecimal digits alone: a blank in front makes no number here.
    std::uint32_t n = 0;
    if (code.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos || !TryHexToUInt(code, n) ||
        n > 0x7FFFFFFF)
        return FunctionNumberName(-1);
    return FunctionNumberName(static_cast<std::int32_t>(n));
}
