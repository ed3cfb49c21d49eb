// System-wide hot keys named by key texts: "Ctrl+Alt+.", "Shift+F12", "Ctrl+Shift+K". A text is
// modifier names (Ctrl, Alt, Shift, in any order and case) and one key name joined by "+"; a text that
// begins with "+" names the bare key. Key names: a printable ASCII character (letters in either case),
// F1 to F24, and Space, Enter, Tab, Esc, BkSp, Ins, Del, Home, End, PgUp, PgDn, Left, Up, Right, Down (and
// the long forms Return, Escape, Backspace, Insert, Delete, PageUp, PageDown).
//
// A HotKeyManager grabs its combinations on a keyboard display and reports each press of one of them with
// the combination and the index it was added under; it lets go of them all when it goes. Everything on the
// display's thread; presses are reported from Dispatch, which the owner calls with the display's presses.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/X11Keyboard.h"

namespace plat {

// A combination: the key and its modifiers; Key 0: none.
struct HotKeyCode {
    KeySymbol Key = 0;
    unsigned Modifiers = 0;
    explicit operator bool() const { return Key != 0; }
    bool operator==(const HotKeyCode&) const = default;
};

// The combination a text names; none when it names none.
HotKeyCode TextToHotKey(const std::string& text);
// The text of a combination: "Ctrl+Alt+Shift+" as set, then the key's name.
std::string HotKeyToText(HotKeyCode code);
// The combination is a printable character's key (Space among them) with no modifier but Shift: what it
// grabs is a key people and programs type text with.
bool IsTypingKey(HotKeyCode code);

class HotKeyManager {
public:
    using PressedFn = std::function<void(HotKeyCode code, int index)>;

    HotKeyManager(KeyboardDisplay& display, PressedFn pressed);
    ~HotKeyManager();
    HotKeyManager(const HotKeyManager&) = delete;
    HotKeyManager& operator=(const HotKeyManager&) = delete;

    // Grabs the combination; its index, or -1 when it cannot be had (held by another program or already
    // here, or no key of the keyboard has it).
    int AddHotKey(HotKeyCode code);
    // Reports the press when it is one of this manager's combinations; true then.
    bool Dispatch(const GrabbedPress& press);
    // Lets go of the combinations for a while (keys typed meanwhile reach the window with the focus), and
    // grabs them again; false when one could not be had again (it is then gone from this manager).
    void Release();
    bool Retake();

private:
    KeyboardDisplay& display_;
    PressedFn pressed_;
    std::vector<HotKeyCode> keys_;
    bool released_ = false;
};

}  // namespace plat
