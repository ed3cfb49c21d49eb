// Hot-key texts: modifier names and a key name joined by "+", read into combinations and written back.
#include <gtest/gtest.h>

#include "platform/X11HotKeys.h"

namespace {

using plat::HotKeyCode;
using plat::kModifierAlt;
using plat::kModifierControl;
using plat::kModifierShift;

TEST(HotKeyText, TextsNameTheirCombinations)
{
    struct Case {
        const char* text;
        HotKeyCode code;
        const char* written;  // the text of the combination
    };
    const Case cases[] = {
        {"Ctrl+Shift+K", {'k', kModifierControl | kModifierShift}, "Ctrl+Shift+K"},
        {"Ctrl+Alt+.", {'.', kModifierControl | kModifierAlt}, "Ctrl+Alt+."},
        {"shift+alt+ctrl+f12", {0xFFC9, kModifierControl | kModifierAlt | kModifierShift}, "Ctrl+Alt+Shift+F12"},
        {"+K", {'k', 0}, "K"},  // no modifier: the bare key
        {"F1", {0xFFBE, 0}, "F1"},
        {"Alt+F24", {0xFFD5, kModifierAlt}, "Alt+F24"},
        {"Ctrl+Space", {' ', kModifierControl}, "Ctrl+Space"},
        {"Ctrl+PageDown", {0xFF56, kModifierControl}, "Ctrl+PgDn"},
        {"Ctrl+Esc", {0xFF1B, kModifierControl}, "Ctrl+Esc"},
        {"Ctrl++", {'+', kModifierControl}, "Ctrl++"},
        {"Alt+7", {'7', kModifierAlt}, "Alt+7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::TextToHotKey(c.text), c.code) << c.text;
        EXPECT_EQ(plat::HotKeyToText(c.code), c.written) << c.text;
    }
}

TEST(HotKeyText, TextsThatNameNoKeyGiveNone)
{
    for (const char* text : {"", "+", "Ctrl+", "Ctrl+Shift+", "Ctrl+NoSuchKey", "Win+K", "Ctrl+F0", "F25", "F123",
                             "Ctrl+\xC3\xA9", "Ctrl+ "})
        EXPECT_FALSE(plat::TextToHotKey(text)) << text;
}

TEST(HotKeyText, CharacterKeysWithoutCtrlOrAltAreTypingKeys)
{
    struct Case {
        const char* text;
        bool typing;
    };
    const Case cases[] = {
        {"+5", true},          {"5", true},   {"Shift+K", true}, {"+K", true},         {"Space", true},
        {"Shift+.", true},     {"+=", true},  {"Ctrl+5", false}, {"Alt+K", false},     {"Ctrl+Shift+K", false},
        {"Ctrl+Alt+.", false}, {"F9", false}, {"+F9", false},    {"Shift+F12", false}, {"Enter", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::IsTypingKey(plat::TextToHotKey(c.text)), c.typing) << c.text;
}

}  // namespace
