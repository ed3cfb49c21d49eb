#include "core/TextHelpers.h"

#include "core/Format.h"

std::string TrimTrailingBlanks(const std::string& text)
{
    std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string TrimBlanks(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : TrimTrailingBlanks(text.substr(first));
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

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    ForEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}
