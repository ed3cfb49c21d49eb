#include "core/RecordText.h"

#include <limits>

#include "core/Format.h"

std::string CleanText(std::string_view text, std::size_t max)
{
    std::string out;
    out.reserve(text.size() < max ? text.size() : max);
    for (char c : text) {
        if (out.size() >= max) break;
        if (!IsFieldSeparator(c)) out += c;
    }
    return out;
}

std::string TrimControl(std::string_view text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string TrimBlanks(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    return std::string(text.substr(0, end));
}

std::string UpperCaseAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

namespace {

// Leading blanks, an optional sign and digits, within [-(limit + 1), limit]. Accumulated as a bounded
// magnitude, so no step can overflow.
bool ParseDecimal(std::string_view text, std::uint64_t limit, std::int64_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    const std::uint64_t bound = negative ? limit + 1 : limit;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        if (magnitude > bound) return false;
    }
    value = negative ? static_cast<std::int64_t>(0ULL - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

}  // namespace

bool TryParseDecimal(std::string_view text, std::int32_t& value)
{
    std::int64_t v = 0;
    if (!ParseDecimal(text, std::numeric_limits<std::int32_t>::max(), v)) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool TryParseDecimal(std::string_view text, std::int64_t& value)
{
    return ParseDecimal(text, std::numeric_limits<std::int64_t>::max(), value);
}

std::int32_t DecimalOrZero(std::string_view text)
{
    std::int32_t value = 0;
    return TryParseDecimal(text, value) ? value : 0;
}

bool TryParseHex(std::string_view text, std::uint32_t& value)
{
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return false;
        v = v * 16 + static_cast<unsigned>(digit);
        if (v > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

std::string FixedNumber(std::int64_t value, int width)
{
    if (value >= 0) return Format("%*.*lld", width, width, static_cast<long long>(value));
    // The magnitude of the most negative value does not fit a signed 64-bit number.
    unsigned long long magnitude = 0ULL - static_cast<unsigned long long>(value);
    int digits = width > 1 ? width - 1 : 1;
    return "-" + Format("%*.*llu", digits, digits, magnitude);
}

std::string XRecordReader::Field(std::size_t count, bool (*keep)(char))
{
    std::string out;
    for (std::size_t taken = 0; taken < count && !AtEnd(); ++taken) {
        char c = FText[FPos];
        if (IsFieldSeparator(c)) break;
        ++FPos;
        if (keep(c)) out += c;
    }
    return out;
}

std::string XRecordReader::Bytes(std::size_t count)
{
    std::size_t n = count < Left() ? count : Left();
    std::string out(FText.substr(FPos, n));
    FPos += n;
    return out;
}

void XRecordWriter::Section(int id)
{
    FText += kFS;
    FText += Format("%3.3d", id);
}

void XRecordWriter::Text(const std::string& value, std::size_t width)
{
    std::size_t n = value.size() < width ? value.size() : width;
    FText.append(value, 0, n);
    FText.append(width - n, ' ');
}

void XRecordWriter::TextAtLeast(const std::string& value, std::size_t width)
{
    FText += value;
    if (value.size() < width) FText.append(width - value.size(), ' ');
}
