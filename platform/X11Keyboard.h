// The keyboard of the operator's X display as a program drives it from outside: key presses and releases
// sent through the server's test extension (XTest), so they reach the window holding the input focus as
// typed keys do; the input focus itself (bringing a window to the front, asking whether the focus is inside
// a window); and key combinations grabbed on the root window, whose presses this connection receives.
//
// One connection of its own to the display DISPLAY names, used on one thread. Keys are named by their X key
// symbols (the symbol of a printable ASCII character is the character's code) and reach the server as the
// key codes its keyboard map gives them. Failed requests (a window gone, a combination another program holds)
// are answers, never fatal: they are caught here and told by the results.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/X11Desktop.h"

namespace plat {

// An X key symbol.
using KeySymbol = std::uint32_t;

inline constexpr KeySymbol kKeyShift = 0xFFE1;  // left Shift
inline constexpr KeySymbol kKeyReturn = 0xFF0D;
inline constexpr KeySymbol kKeyEscape = 0xFF1B;
inline constexpr KeySymbol kKeyTab = 0xFF09;
inline constexpr KeySymbol kKeyKeypadAdd = 0xFFAB;

// Modifier bits of a grabbed combination (the X core masks).
inline constexpr unsigned kModifierShift = 1u << 0;
inline constexpr unsigned kModifierControl = 1u << 2;
inline constexpr unsigned kModifierAlt = 1u << 3;

// A grabbed combination that was pressed.
struct GrabbedPress {
    KeySymbol Symbol = 0;
    unsigned Modifiers = 0;  // of kModifierShift, kModifierControl and kModifierAlt
};

// What typing into a window asks of a keyboard display (KeyboardDisplay below; a test's stand-in).
class KeyTypingDisplay {
public:
    virtual ~KeyTypingDisplay() = default;
    virtual bool Key(KeySymbol symbol, bool down) = 0;
    virtual void Sync() = 0;
    virtual bool BringToFront(XWindowId window) = 0;
    virtual bool FocusWithin(XWindowId window) = 0;
};

class KeyboardDisplay : public KeyTypingDisplay {
public:
    KeyboardDisplay();
    ~KeyboardDisplay() override;
    KeyboardDisplay(const KeyboardDisplay&) = delete;
    KeyboardDisplay& operator=(const KeyboardDisplay&) = delete;

    // The display is open and has the test extension.
    bool Ready() const { return ready_; }
    // The connection's descriptor: readable when presses of grabbed combinations may wait (-1: none).
    int Fd() const;

    // Sends one key press or release; false when no key of the keyboard map has the symbol.
    bool Key(KeySymbol symbol, bool down) override;
    // Presses and releases the key of the keyboard map that types the printable ASCII character, with Shift
    // around it where the map has the character on the key's shifted level only (as a keyboard-wedge reader
    // types); false when no key has it.
    bool TypeCharacter(char c);
    // Hands what was sent to the server and waits until it has taken it.
    void Sync() override;

    // Asks for the window to be made the active one (through the window manager where one keeps the active
    // window, otherwise by raising it and giving it the input focus unless the focus is inside it already,
    // in the entry field a program keeps it in); false when the server refused (a window that is gone or
    // not shown).
    bool BringToFront(XWindowId window) override;
    // The input focus is the window or one of its descendants.
    bool FocusWithin(XWindowId window) override;

    // Grabs the combination on the root window, with and without Caps Lock and Num Lock; false when the
    // keyboard map has no key of the symbol or the combination is held already, by another client or by this
    // one (nothing more stays grabbed).
    bool Grab(KeySymbol symbol, unsigned modifiers);
    void Ungrab(KeySymbol symbol, unsigned modifiers);
    // The presses of grabbed combinations received so far (releases and other events are dropped).
    std::vector<GrabbedPress> TakePresses();

private:
    unsigned NumLockMask();
    // The lock variants of a grab: none, Caps Lock, Num Lock, both.
    std::vector<unsigned> LockVariants();

    // What this connection holds: a press is reported as the combination it was grabbed as.
    struct XGrabbed {
        KeySymbol Symbol;
        unsigned Modifiers;
        unsigned Code;
    };

    void* display_ = nullptr;
    bool ready_ = false;
    std::vector<XGrabbed> grabs_;
};

}  // namespace plat
