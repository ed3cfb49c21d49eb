#include "platform/TextCase.h"

#include <string>

#include <gtest/gtest.h>

using namespace std::string_literals;

// Names of settings, tags, ports, hot keys and programs are compared through this one function: ASCII
// letters in either case, every other byte as it stands.
TEST(TextCase, SameTextIgnoringCaseFoldsOnlyAsciiLetters)
{
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"KeyLayout", "KEYLAYOUT", true},
        {"", "", true},
        {"<file>", "<FILE>", true},
        {"fujitsu d22/25", "FUJITSU D22/25", true},
        {"KEYLAYOUT", "KEYLAYOUT ", false},
        {"PORT1", "PORT2", false},
        {"NONE", "", false},
        // Bytes that differ by the case bit but are no letters.
        {"@", "`", false},
        {"[", "{", false},
        {"^", "~", false},
        // Latin-1 and UTF-8 letters are not folded; the same bytes are equal.
        {"A\xC4", "a\xE4", false},
        {"\xC3\x84", "\xC3\xA4", false},
        {"Stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E",
         true},
        // A NUL is a byte like any other: no text ends at it.
        {"NONE\0x"s, "NONE", false},
        {"a\0b"s, "A\0B"s, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::SameTextIgnoringCase(c.a, c.b), c.same) << '"' << c.a << "\" \"" << c.b << '"';
        EXPECT_EQ(plat::SameTextIgnoringCase(c.b, c.a), c.same) << '"' << c.b << "\" \"" << c.a << '"';
    }
}

TEST(TextCase, LowerAsciiLowersOnlyAsciiCapitals)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"VuqTray.EXE", "vuqtray.exe"},
        {"FILE=C:\\X", "file=c:\\x"},
        {"@[\\]^_`{", "@[\\]^_`{"},
        {"\xC4\xD6\xDC", "\xC4\xD6\xDC"},
        {"\xC3\x84Z", "\xC3\x84z"},
        {"A\0B"s, "a\0b"s},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::LowerAscii(c.in), c.out) << '"' << c.in << '"';
}
