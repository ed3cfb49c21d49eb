// Small text helpers shared by the service and the tray.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text without its trailing blanks (0x20 only; other characters and leading blanks stay).
std::string TrimTrailingBlanks(const std::string& text);
// The text without its leading and trailing blanks (0x20).
std::string TrimBlanks(const std::string& text);
// " No bytes", "  1 byte", "  5 bytes", "123 bytes" for the noun "byte".
std::string FormatCount(std::int32_t n, const std::string& noun);
std::string BoolToText(bool b);       // "True" / "False"
std::string BoolToYN(bool b);         // "Y" / "N"
bool IsYes(const std::string& text);  // exactly "Y"
// The lines of a list: CR LF, a lone CR or a lone LF ends a line; a final line break adds no empty line.
std::vector<std::string> SplitLines(const std::string& text);
// Calls each(line) for the lines of a list as SplitLines cuts them. The lines are views into the text, so
// no copy of a line that holds card data is made.
template <class Each>
void ForEachLine(std::string_view text, Each each)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        each(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) each(text.substr(start));
}
