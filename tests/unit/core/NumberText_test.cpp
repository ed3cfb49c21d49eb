#include <gtest/gtest.h>

#include <string>

#include "core/NumberText.h"

TEST(NumberText, Decimal)
{
    struct Case {
        std::string text;
        bool ok;
        std::int32_t value;
    } cases[] = {
        {"0", true, 0},
        {"  42", true, 42},
        {"+7", true, 7},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"12 ", false, 0},
        {"1x", false, 0},
        {"$1F", false, 0},
    };
    for (const Case& c : cases) {
        std::int32_t v = -99;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;  // untouched when refused
    }
    std::int64_t big = 0;
    EXPECT_TRUE(TryStrToInt64("-9223372036854775808", big));
    EXPECT_EQ(big, INT64_MIN);
    EXPECT_TRUE(TryStrToInt64("99999999999999", big));
    EXPECT_EQ(big, 99999999999999);
    EXPECT_FALSE(TryStrToInt64("9223372036854775808", big));
}

TEST(NumberText, Hexadecimal)
{
    struct Case {
        std::string text;
        bool ok;
        std::uint32_t value;
    } cases[] = {
        {"C8", true, 0xC8},
        {"c8", true, 0xC8},
        {"00FFFFBEEF", true, 0xFFFFBEEF},
        {" FF", true, 0xFF},
        {"FFFFFFFF", true, 0xFFFFFFFF},
        {"100000000", false, 0},
        {"FFFFFFFFFF", false, 0},
        {"", false, 0},
        {"0x10", false, 0},
        {"hf", false, 0},
        {"1 ", false, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t v = 7;
        EXPECT_EQ(TryHexToUInt(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 7u) << c.text;
    }
}
