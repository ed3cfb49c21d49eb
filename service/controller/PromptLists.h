// The fixed line lists of the operator's prompts: the Buttons sections (lines "btn<n>=<caption>" for the tray's
// 19 buttons, in the tray's order) of the keypads, the two menus and the message, and the clerk PIN hash that
// stands for a typed PIN. The names of the 19 buttons are kept here alone.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The lines of the 19 buttons in the tray's order: each button's caption is empty unless captions names it
// (a null caption leaves its button out).
std::vector<std::string> ButtonLines(std::initializer_list<std::pair<std::string_view, const char*>> captions);

enum class XKeypad {
    Prior,  // the clerk prompts: Alpha and Prior
    Card,   // the card prompt: Manage (last line) for a validated manager
    Extra,  // the security code, street number and postal code prompts: Alpha
};

// Phone layout: 1 2 3 on the top row; otherwise 7 8 9. Manager only matters for the card keypad, whose
// btn15 (Manage) comes last.
std::vector<std::string> KeypadLines(XKeypad kind, bool phoneLayout, bool manager = false);
// The buttons of the manager menu and the active menu: the choices on btn15, btn25 (null: the button is left
// out) and btn35, Cancel on btn24.
std::vector<std::string> MenuButtons(const char* btn15, const char* btn25, const char* btn35);
// The buttons of a message to the operator: Close on btn24.
std::vector<std::string> MessageButtons();

// The 28-character SHA-1 Base64 text of the serial number's decimal text, "/" and the PIN.
std::string ClerkPinHash(std::int32_t Serial, const std::string& PIN);
