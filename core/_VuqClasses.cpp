#include "core/_VuqClasses.h"

#include "core/Format.h"
#include "platform/Clock.h"
#include "platform/TextEscape.h"

ZCriticalSection::ZCriticalSection(std::string name) : FName(std::move(name)) {}

XSplitTime SplitMilliseconds(std::uint32_t ms)
{
    std::uint32_t seconds = ms / 1000;
    std::uint32_t minutes = seconds / 60;
    std::uint32_t hours = minutes / 60;
    return XSplitTime{static_cast<std::uint16_t>(hours / 24), static_cast<std::uint16_t>(hours % 24),
                      static_cast<std::uint16_t>(minutes % 60), static_cast<std::uint16_t>(seconds % 60),
                      static_cast<std::uint16_t>(ms % 1000)};
}

namespace {

constexpr std::int64_t kNsPerMs = 1000000;

std::int64_t SteadyNow() { return plat::CurrentClock().SteadyNs(); }

}  // namespace

void SetDeadlineMs(TDeadline& deadline, std::uint16_t n) { deadline = SteadyNow() + n * kNsPerMs; }

void SetDeadline(TDeadline& deadline, std::uint16_t n)
{
    deadline = SteadyNow() + static_cast<std::int64_t>(n) * 1000 * kNsPerMs;
}

bool DeadlinePassed(TDeadline deadline) { return SteadyNow() > deadline; }

std::int64_t MillisecondsLeft(TDeadline deadline)
{
    std::int64_t left = deadline - SteadyNow();
    return left <= 0 ? 0 : (left + kNsPerMs - 1) / kNsPerMs;
}

std::int32_t DateTimeToSeconds(TDateTime span)
{
    std::int32_t days = span >= 1 ? static_cast<std::uint16_t>(static_cast<std::int64_t>(span)) : 0;
    XDateTimeParts p = DecodeDateTime(span);
    return days * 86400 + p.Hour * 3600 + p.Minute * 60 + p.Second;
}

std::string FormatRemainingTime(TDeadline deadline)
{
    std::int64_t left = deadline - SteadyNow();
    if (left <= 0) return "0";
    std::int64_t seconds = left / (1000 * kNsPerMs);
    std::int64_t days = seconds / 86400;
    int hours = static_cast<int>(seconds / 3600 % 24);
    int minutes = static_cast<int>(seconds / 60 % 60);
    int secs = static_cast<int>(seconds % 60);
    if (days > 0) return Format("%d %d:%2.2d:%2.2d", static_cast<int>(static_cast<std::uint16_t>(days)), hours, minutes, secs);
    if (hours > 0) return Format("%d:%2.2d:%2.2d", hours, minutes, secs);
    if (minutes > 0) return Format("%d:%2.2d", minutes, secs);
    return Format("%d", secs);
}

std::string URLEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string URLDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size()) {
            // Exactly two hex digits make a byte; anything else leaves the "%" as it is.
            int hi = plat::HexDigitValue(text[i + 1]), lo = plat::HexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}
