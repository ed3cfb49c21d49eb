// The tray's keys on the operator's X display: the text of INJECT KEYS typed into the POS window as key
// presses, and the two hot keys that SET HOTKEYS sets (the service's own and the fixed parameter hot key,
// Ctrl+Alt+.), whose presses are handed to the main form.
//
// Typing: each character of the text as the key events of its row in the character table (US keyboard
// keys, Shift pressed around the shifted ones; characters outside the table are skipped), then Enter; a
// text of fewer than 5 characters gives Escape alone. A window named as the target is brought to the front
// first and given up to kFocusWaitMs to take the input focus; keys go out only while the focus is in that
// window (the window or one inside it). When it never comes, or goes part-way, the rest is not typed, a
// level-0 line says so, and the result tells the operator what was typed of the text. Target 0 types
// wherever the focus is. The log gives the text's length only, never the text. The hot keys are let go
// while keys are typed, so that none of the typed keys is taken as one.
//
// Hot keys: every SET HOTKEYS replaces both managers (the old combinations are let go first). A combination
// that cannot be had is told to the operator through the notice sink, which does not block, and the tray
// goes on without it. A hot key on a character key with no modifier but Shift is refused with a level-0
// line (it would take that character from everything typed on the desktop): no hot key, as when none is
// set. Presses reach `pressed` (parameter: the parameter hot key) on the user-interface thread, also while a
// prompt form runs; the main form decides whether they count.
//
// All on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QSocketNotifier>

#include "platform/OperatorNotices.h"
#include "platform/X11HotKeys.h"
#include "platform/X11Keyboard.h"
#include "tray/TrayKeys.h"

// One key event of the character table: the key and whether it goes down or up.
struct XKeyStroke {
    plat::KeySymbol Key = 0;
    bool Down = false;
    bool operator==(const XKeyStroke&) const = default;
};

// The key events that type the character (none for a character outside the table).
std::vector<XKeyStroke> KeyStrokesOf(char c);

// How long a target window is given to take the input focus before the keys are given up.
inline constexpr int kFocusWaitMs = 5000;

// Types the keys into the window through the display as described above (without the hot keys' part);
// empty when the text was typed whole, otherwise the reason for the operator. pumpFor dispatches the
// program's events (0: one round) while the focus is awaited and between characters.
std::string TypeInto(plat::KeyTypingDisplay& display, std::uint32_t window, const std::string& keys,
                     const std::function<void(int milliseconds)>& pumpFor);

class ZTrayKeyboard : public XTrayKeys {
public:
    // pumpFor is the main form's event pump, called while keys are typed.
    ZTrayKeyboard(plat::OperatorNotices& notices, std::function<void(bool parameter)> pressed,
                  std::function<void(int milliseconds)> pumpFor);
    ~ZTrayKeyboard() override;

    // The display is open and has the test extension; otherwise nothing is typed or grabbed.
    bool Ready() const { return FDisplay.Ready(); }

    std::string InjectKeys(std::uint32_t window, const std::string& keys) override;
    // SetHotKey with the text and flags (2 Ctrl, 1 Alt, 4 Shift), then SetParameterHotKey.
    void SetHotkeys(const std::string& keyText, std::int32_t modifier) override;

    void SetHotKey(const std::string& text, std::int32_t flags);
    void SetParameterHotKey();

private:
    // Replaces the manager and registers the key text in it (empty: none).
    void Register(std::unique_ptr<plat::HotKeyManager>& manager, bool parameter, const std::string& keyText);
    void DispatchPresses();

    plat::OperatorNotices& FNotices;
    std::function<void(bool)> FPressed;
    std::function<void(int)> FPumpFor;
    plat::KeyboardDisplay FDisplay;
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::unique_ptr<plat::HotKeyManager> FHotKeys, FParameterHotKeys;
};
