// Typing a text into a target window, against a display of the test's own that says where the input focus
// is: the wait for the target to take the focus (bounded, on a fake clock), and what the result tells the
// operator when the text could not be typed whole: nothing typed, or typed part-way and not closed by Enter.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "tray/MainForm.h"
#include "tray/TrayKeyboard.h"

namespace {

constexpr std::uint32_t kPos = 0x00400005;

// Notes the keys it is sent; the focus is in the target while focused() says so. Every question about the
// focus moves the fake clock on by a tenth of a second.
class FakeDisplay : public plat::KeyTypingDisplay {
public:
    explicit FakeDisplay(plat::FakeClock& clock) : clock_(clock) {}
    bool Key(plat::KeySymbol symbol, bool down) override
    {
        if (down) pressed.push_back(symbol);
        return true;
    }
    void Sync() override {}
    bool BringToFront(plat::XWindowId window) override
    {
        broughtForward.push_back(window);
        return true;
    }
    bool FocusWithin(plat::XWindowId window) override
    {
        clock_.AdvanceMs(100);
        ++questions;
        return window == kPos && focused(*this);
    }
    // The characters pressed, the Shift key left out.
    std::string Typed() const
    {
        std::string text;
        for (plat::KeySymbol k : pressed)
            if (k == plat::kKeyReturn)
                text += '\r';
            else if (k == plat::kKeyEscape)
                text += '\x1b';
            else if (k < 0x80)
                text += static_cast<char>(k);
        return text;
    }

    std::function<bool(const FakeDisplay&)> focused = [](const FakeDisplay&) { return true; };
    std::vector<plat::KeySymbol> pressed;
    std::vector<plat::XWindowId> broughtForward;
    int questions = 0;

private:
    plat::FakeClock& clock_;
};

// The digits typed so far (Shift and the closing keys left out).
int Digits(const FakeDisplay& d)
{
    int n = 0;
    for (plat::KeySymbol k : d.pressed) n += k >= '0' && k <= '9';
    return n;
}

TEST(TrayTyping, WhatIsTypedAndWhatTheOperatorIsTold)
{
    struct Case {
        const char* what;
        std::uint32_t target;
        std::string keys;
        std::function<bool(const FakeDisplay&)> focused;
        std::string typed, failure;
    } cases[] = {
        {"focus in the target", kPos, "12345678", [](const FakeDisplay&) { return true; }, "12345678\r", ""},
        {"focus after two seconds", kPos, "12345678", [](const FakeDisplay& d) { return d.questions > 20; },
         "12345678\r", ""},
        {"target zero", 0, "12345678", [](const FakeDisplay&) { return false; }, "12345678\r", ""},
        {"the window never takes the focus", kPos, "12345678", [](const FakeDisplay&) { return false; }, "",
         "The POS window did not take the input focus within 5 s: nothing was typed."},
        {"short text, no focus", kPos, "1234", [](const FakeDisplay&) { return false; }, "",
         "The POS window did not take the input focus within 5 s: nothing was typed."},
        {"short text", kPos, "1234", [](const FakeDisplay&) { return true; }, "\x1b", ""},
        {"focus lost after three keys", kPos, "12345678", [](const FakeDisplay& d) { return Digits(d) < 3; }, "123",
         "The POS window lost the input focus: 3 of 8 characters were typed, without Enter."},
        {"focus lost before Enter", kPos, "12345678", [](const FakeDisplay& d) { return Digits(d) < 8; }, "12345678",
         "The POS window lost the input focus: 8 of 8 characters were typed, without Enter."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::ScopedFakeClock clock;
        LogCapture log{1, "", "VuqTray", "TR"};
        FakeDisplay display(*clock);
        display.focused = c.focused;
        EXPECT_EQ(TypeInto(display, c.target, c.keys, &TfrmMain::PumpFor), c.failure);
        EXPECT_EQ(display.Typed(), c.typed);
        EXPECT_EQ(display.broughtForward,
                  c.target ? std::vector<plat::XWindowId>{c.target} : std::vector<plat::XWindowId>{});
        if (!c.failure.empty()) {
            EXPECT_TRUE(log.Contains("the input focus is not in window"));
        }
        // The focus is waited for up to five seconds, never longer.
        EXPECT_LE(display.questions, kFocusWaitMs / 100 + 2 + static_cast<int>(c.keys.size()));
    }
}

}  // namespace
