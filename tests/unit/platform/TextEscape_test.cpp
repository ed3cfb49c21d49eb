#include "platform/TextEscape.h"

#include <gtest/gtest.h>

namespace {

TEST(TextEscape, WritesEveryLineBreakingByteAsAnEscape)
{
    const struct {
        std::string text, also, escaped;
    } cases[] = {
        {"plain text", "", "plain text"},       {"a\\b", "", "a\\\\b"},
        {"\r\n\t", "", "\\x0D\\x0A\\x09"},      {std::string("\0\x1F\x7F", 3), "", "\\x00\\x1F\\x7F"},
        {"say \"x\"", "\"", "say \\x22x\\x22"}, {"\xC3\xA9\xFF", "", "\xC3\xA9\xFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::EscapeText(c.text, c.also), c.escaped);
        std::string back;
        ASSERT_TRUE(plat::UnescapeText(c.escaped, back));
        EXPECT_EQ(back, c.text);
    }
}

TEST(TextEscape, RefusesMalformedEscapes)
{
    for (const char* bad : {"\\", "end\\", "\\q", "\\x", "\\x4", "\\xZZ", "\\x4G"}) {
        std::string out = "kept";
        EXPECT_FALSE(plat::UnescapeText(bad, out)) << bad;
        EXPECT_EQ(out, "kept");
    }
    EXPECT_TRUE(plat::HasControlCharacter(std::string("a\0", 2)));
    EXPECT_TRUE(plat::HasControlCharacter("\x7F"));
    EXPECT_FALSE(plat::HasControlCharacter("caf\xC3\xA9 \\ ok"));
}

}  // namespace
