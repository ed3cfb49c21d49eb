// Small text helpers shared by the service and the tray.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The text without its trailing blanks (0x20 only; other characters and leading blanks stay).
std::string TrimTrailingBlanks(const std::string& text);
// " No bytes", "  1 byte", "  5 bytes", "123 bytes" for the noun "byte".
std::string FormatCount(std::int32_t n, const std::string& noun);
std::string BoolToText(bool b);  // "True" / "False"
std::string BoolToYN(bool b);    // "Y" / "N"
bool IsYes(const std::string& text);  // exactly "Y"
// The lines of a list: CR LF, a lone CR or a lone LF ends a line; a final line break adds no empty line.
std::vector<std::string> SplitLines(const std::string& text);
