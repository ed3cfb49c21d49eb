#include <gtest/gtest.h>

#include "core/TextHelpers.h"

TEST(TextHelpers, TrimTrailingBlanks)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"abc", "abc"},
        {"abc  ", "abc"},
        {"  abc  ", "  abc"},
        {"abc\t", "abc\t"},
        {"a b ", "a b"},
        {std::string("ab\0 ", 4), std::string("ab\0", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(TrimTrailingBlanks(c.in), c.out) << '"' << c.in << '"';
}

TEST(TextHelpers, TrimBlanksAndSameText)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""}, {"   ", ""}, {" P2PEENABLED ", "P2PEENABLED"}, {"\ta b\t", "\ta b\t"}, {"  a", "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(TrimBlanks(c.in), c.out) << '"' << c.in << '"';
}

TEST(TextHelpers, FormatCount)
{
    struct Case {
        std::int32_t n;
        const char* noun;
        const char* out;
    } cases[] = {
        {0, "byte", " No bytes"},   {1, "byte", "  1 byte"},      {5, "byte", "  5 bytes"},
        {123, "byte", "123 bytes"}, {4096, "file", "4096 files"}, {2, "file", "  2 files"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatCount(c.n, c.noun), c.out) << c.n;
}

TEST(TextHelpers, Booleans)
{
    EXPECT_EQ(BoolToText(true), "True");
    EXPECT_EQ(BoolToText(false), "False");
    EXPECT_EQ(BoolToYN(true), "Y");
    EXPECT_EQ(BoolToYN(false), "N");
    EXPECT_TRUE(IsYes("Y"));
    for (const char* t : {"y", "YES", "Y ", "", "N"}) EXPECT_FALSE(IsYes(t)) << t;
}

TEST(TextHelpers, SplitLines)
{
    using Lines = std::vector<std::string>;
    struct Case {
        std::string in;
        Lines out;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\n\rb", {"a", "", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitLines(c.in), c.out) << '"' << c.in << '"';
}
