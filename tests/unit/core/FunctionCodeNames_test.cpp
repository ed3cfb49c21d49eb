#include <gtest/gtest.h>

#include "core/FunctionCodeNames.h"

TEST(FunctionCodeNames, Codes)
{
    struct Case {
        const char* code;
        const char* name;
    } cases[] = {
        {"C8", "GET PUBLIC KEYS"},
        {"c8", "GET PUBLIC KEYS"},
        {"C4", "GET PARAMETERS"},
        {"C9", "STORE SECURE DATA"},
        {"CB", "CLERK COMMAND"},
        {"C5", "ALERT"},
        {"0B", "GET DBA"},
        {"HF", "MONERIS INIT"},
        {"hf", "UNKNOWN (-1)"},
        {"", "UNKNOWN (-1)"},
        {"00", "UNKNOWN (0)"},
        {"01", "CHK ACCT"},
        {"CC", "UNKNOWN (204)"},
        {"H?", "HOSTCAP"},
        {"H0", "HOST PHONETEST"},
        {"HT", "HOST TRANZTEST"},
        {"HA", "HOST NDC KEYCHANGE"},
        {"HE", "HOST NDCMAC CONFIRM"},
        {"HZ", "ONLINE CREDIT"},
        {"K0", "BULK HEADER"},
        {"K2", "BULK TRAILER"},
        {"X0", "LARGE HEADER"},
        {"X2", "LARGE TRAILER"},
        // Letter codes match exactly; other texts are read as hexadecimal numbers.
        {"h1", "UNKNOWN (-1)"},
        {"9F", "NDC CONFIRM DEBIT "},
        {"E2", "TOKEN STORE DUP"},
        {"E3", "UNKNOWN (227)"},
        {"-1", "UNKNOWN (-1)"},
        {"FFFFFFFF", "UNKNOWN (-1)"},
        // Nothing but hexadecimal digits is a number.
        {" 8", "UNKNOWN (-1)"},
        {"  ", "UNKNOWN (-1)"},
        {"8 ", "UNKNOWN (-1)"},
        {"\t8", "UNKNOWN (-1)"},
        {"+8", "UNKNOWN (-1)"},
        {"$8", "UNKNOWN (-1)"},
        {"0x8", "UNKNOWN (-1)"},
        {"8", "DELETE INVOICE"},
    };
    for (const Case& c : cases) EXPECT_EQ(FunctionCodeName(c.code), c.name) << '"' << c.code << '"';
}

TEST(FunctionCodeNames, Numbers)
{
    struct Case {
        int n;
        const char* name;
    } cases[] = {
        {1, "CHK ACCT"},          {25, "CHK STATUS"},       {26, "UNKNOWN (26)"},
        {27, "WAIT AUTH"},        {103, "ONLINE INQUIRY"},  {159, "NDC CONFIRM DEBIT "},
        {200, "GET PUBLIC KEYS"}, {226, "TOKEN STORE DUP"}, {227, "UNKNOWN (227)"},
        {0, "UNKNOWN (0)"},       {-5, "UNKNOWN (-5)"},     {2147483647, "UNKNOWN (2147483647)"},
    };
    for (const Case& c : cases) EXPECT_EQ(FunctionNumberName(c.n), c.name) << c.n;

    // 114 numbers between 1 and 226 have names.
    int named = 0;
    for (int n = -1; n <= 300; ++n)
        if (FunctionNumberName(n).rfind("UNKNOWN (", 0) != 0) ++named;
    EXPECT_EQ(named, 114);
}
