#include "core/NumberText.h"

namespace {

std::size_t SkipBlanks(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    return i;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decimal digits within [-(limit + 1), limit], accumulated as a bounded magnitude so that no step overflows.
bool ParseDecimal(const std::string& text, std::uint64_t limit, std::int64_t& value)
{
    std::size_t i = SkipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    const std::uint64_t bound = negative ? limit + 1 : limit;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
        if (magnitude > bound) return false;
    }
    value = negative ? static_cast<std::int64_t>(0ULL - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

}  // namespace

bool TryStrToInt(const std::string& text, std::int32_t& value)
{
    std::int64_t v = 0;
    if (!ParseDecimal(text, 2147483647ULL, v)) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool TryStrToInt64(const std::string& text, std::int64_t& value)
{
    return ParseDecimal(text, 9223372036854775807ULL, value);
}

bool TryHexToUInt(const std::string& text, std::uint32_t& value)
{
    std::size_t i = SkipBlanks(text);
    if (i == text.size()) return false;
    std::uint64_t v = 0;
    for (; i < text.size(); ++i) {
        int d = HexDigit(text[i]);
        if (d < 0) return false;
        v = v << 4 | static_cast<std::uint64_t>(d);
        if (v > 0xFFFFFFFFULL) return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}
