#include "core/RecordText.h"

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

std::string TrimControl(const std::string& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    return text.substr(begin, end - begin);
}

std::string UpperCaseAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::int32_t DecimalOrZero(const std::string& text)
{
    std::int32_t value = 0;
    return TryStrToInt(text, value) ? value : 0;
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

bool XRecordWriter::Section(const XSectionFlags& record, int id)
{
    if (!record.HasSection(id)) return false;
    FText += kFS;
    FText += Format("%3.3d", id);
    return true;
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
