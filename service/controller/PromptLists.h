// The fixed line lists of the operator's prompts: the keypads of the Buttons section (19 lines "btn<n>=<caption>",
// in the tray's order, the digit rows by the keypad layout) and the clerk PIN hash that stands for a typed PIN.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class XKeypad {
    Prior,  // the clerk prompts: Alpha and Prior
    Card,   // the card prompt: Manage (last line) for a validated manager
    Extra,  // the security code, street number and postal code prompts: Alpha
};

// Phone layout: 1 2 3 on the top row; otherwise 7 8 9. Manager only matters for the card keypad.
std::vector<std::string> KeypadLines(XKeypad kind, bool phoneLayout, bool manager = false);

// The 28-character SHA-1 Base64 text of the serial number's decimal text, "/" and the PIN.
std::string ClerkPinHash(std::int32_t Serial, const std::string& PIN);
