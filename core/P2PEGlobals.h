// Tells an encrypting (P2PE) reader's block from clear track text.
#pragma once

#include <string>

// True when the text begins "02" (STX as hexadecimal) and its fourth byte, characters 7-8, is "80",
// "83" or "C0" (either case); false for texts shorter than 8 characters.
bool IsP2PEBlock(const std::string& text);
