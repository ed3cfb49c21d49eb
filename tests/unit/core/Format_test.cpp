#include <gtest/gtest.h>

#include <climits>

#include "core/Format.h"

TEST(Format, FieldRulesOfTheRecords)
{
    struct Case {
        std::string got, want;
    } cases[] = {
        {Format("%-12.12s|", "abc"), "abc         |"},
        {Format("%-12.12s|", "abcdefghijklmnop"), "abcdefghijkl|"},
        {Format("%6.6d", 42), "000042"},
        {Format("%-4.4d", 7), "0007"},
        {Format("%6.6d", 1234567), "1234567"},  // wider than its field: written in full
        {Format("%4.4x", 0xbeef), "BEEF"},
        {Format("%2.2x", 11), "0B"},
        {Format("%10.10x", 0xFFFFBEEFu), "00FFFFBEEF"},
        {Format("%8.8x %s", 0xabcu, "t"), "00000ABC t"},
        {Format("%2.2X", 0xab), "AB"},
        {Format("100%% %lx", 0xdeadUL), "100% DEAD"},
        {Format("%3d", 5), "  5"},
        {Format("%d", INT_MIN), "-2147483648"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, LongResultIsComplete)
{
    std::string big(1000, 'z');
    EXPECT_EQ(Format("<%s>", big.c_str()), "<" + big + ">");
}
