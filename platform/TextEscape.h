// One-line text: every byte that could break a line-based file (control characters, DEL, the backslash
// and any byte the caller names) is written as "\xHH" ("\\" for the backslash), so that any text,
// binary bytes included, survives a round trip through one line.
#pragma once

#include <string>
#include <string_view>

namespace plat {

std::string EscapeText(std::string_view text, std::string_view alsoEscape = {});
// The inverse of EscapeText; false (and out unchanged) for a malformed escape.
bool UnescapeText(std::string_view text, std::string& out);
// The value of a hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

// Whether the text holds a control character (0x00-0x1F or 0x7F).
bool HasControlCharacter(std::string_view text);
// The text with every control character replaced by the given one.
std::string ReplaceControlCharacters(std::string text, char with);

}  // namespace plat
