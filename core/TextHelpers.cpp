#include "core/TextHelpers.h"

#include "core/Format.h"

std::string TrimTrailingBlanks(const std::string& text)
{
    std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string FormatCount(std::int32_t n, const std::string& noun)
{
    if (n == 0) return " No " + noun + "s";
    if (n == 1) return "  1 " + noun;
    return Format("%3d", n) + " " + noun + "s";
}

std::string BoolToText(bool b) { return b ? "True" : "False"; }

std::string BoolToYN(bool b) { return b ? "Y" : "N"; }

bool IsYes(const std::string& text) { return text == "Y"; }

// The lines of a list: CR LF, a lone CR or a lone LF ends a line; a final line break adds no empty line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}
