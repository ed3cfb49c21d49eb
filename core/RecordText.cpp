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

void TrimControlChars(std::string& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    text.resize(end);
    text.erase(0, begin);
}

void TrimBlanksAtEnd(std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    text.resize(end);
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

namespace {

// The most digits a fixed number is written with by hand; wider ones go through Format.
constexpr int kMaxFixedDigits = 40;

}  // namespace

std::string FixedNumber(std::int64_t value, int width)
{
    // The magnitude of the most negative value does not fit a signed 64-bit number.
    const unsigned long long raw = static_cast<unsigned long long>(value);
    unsigned long long magnitude = value < 0 ? 0ULL - raw : raw;
    const int least = value < 0 ? (width > 1 ? width - 1 : 1) : width;
    if (least < 1 || least > kMaxFixedDigits) {
        if (value >= 0) return Format("%*.*lld", width, width, static_cast<long long>(value));
        return "-" + Format("%*.*llu", least, least, magnitude);
    }
    // Every record writes its numbers through here: the digits are laid down by hand, from the last one up.
    char text[kMaxFixedDigits + 2];
    char* at = text + sizeof text;
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (text + sizeof text - at < least) *--at = '0';
    if (value < 0) *--at = '-';
    return std::string(at, text + sizeof text);
}

void ReplaceText(std::string& field, std::string&& value)
{
    SecureWipe(field);
    field = std::move(value);
    // A short text was copied out of the source's own small buffer, which still holds it.
    SecureWipe(value);
}

std::string XRecordReader::Field(std::size_t count, bool (*keep)(char))
{
    std::size_t end = FPos;
    while (end < FText.size() && end - FPos < count && !IsFieldSeparator(FText[end])) ++end;
    std::string out;
    out.reserve(end - FPos);
    for (; FPos < end; ++FPos)
        if (keep(FText[FPos])) out += FText[FPos];
    return out;
}

std::string XRecordReader::Bytes(std::size_t count)
{
    std::size_t n = count < Left() ? count : Left();
    std::string out(FText.substr(FPos, n));
    FPos += n;
    return out;
}

void XRecordWriter::Reserve(std::size_t extra)
{
    if (FText.size() + extra <= FText.capacity()) return;
    std::size_t capacity = FText.capacity() * 2;
    if (capacity < FText.size() + extra) capacity = FText.size() + extra;
    std::string bigger;
    bigger.reserve(capacity);
    bigger.append(FText);
    ReplaceText(FText, std::move(bigger));
}

void XRecordWriter::Raw(std::string_view value)
{
    Reserve(value.size());
    FText.append(value);
}

void XRecordWriter::Section(int id)
{
    Reserve(4);
    FText += kFS;
    if (id < 0 || id > 999) {
        FText += Format("%3.3d", id);
        return;
    }
    FText += static_cast<char>('0' + id / 100);
    FText += static_cast<char>('0' + id / 10 % 10);
    FText += static_cast<char>('0' + id % 10);
}

void XRecordWriter::Text(std::string_view value, std::size_t width)
{
    std::size_t n = value.size() < width ? value.size() : width;
    Reserve(width);
    FText.append(value.substr(0, n));
    FText.append(width - n, ' ');
}

void XRecordWriter::TextAtLeast(std::string_view value, std::size_t width)
{
    Reserve(value.size() < width ? width : value.size());
    FText.append(value);
    if (value.size() < width) FText.append(width - value.size(), ' ');
}

void XRecordWriter::Hex(std::int32_t value, int width)
{
    Raw(Format("%*.*x", width, width, static_cast<unsigned>(value)));
}
