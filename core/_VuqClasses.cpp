#include "core/_VuqClasses.h"

#include "core/Base64.h"
#include "core/Format.h"
#include "core/SHA1.h"
#include "core/SecureWipe.h"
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
    if (days > 0)
        return Format("%d %d:%2.2d:%2.2d", static_cast<int>(static_cast<std::uint16_t>(days)), hours, minutes, secs);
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

std::string SHA1Base64(const std::string& text)
{
    unsigned char digest[20];
    ZWipeOnExit wipe(digest, sizeof digest, 0xFF);
    SHA1Digest(text.data(), text.size(), digest);
    return Base64Encode(digest, sizeof digest);
}

const XPeerTokenFragments& DefaultPeerTokenFragments()
{
    static const XPeerTokenFragments fragments = {"lRCw-K2O",  "EPSC",  "lsGp",   "qKlyfp2",
                                                  "IJ569ay3b", "Ni1cN", "17DT2#", "I#Sg"};
    return fragments;
}

const std::uint8_t PeerTokenOrders[24][13] = {
    {1, 11, 8, 0, 12, 5, 7, 6, 3, 9, 4, 2, 10}, {2, 12, 10, 3, 8, 1, 5, 9, 7, 6, 0, 11, 4},
    {0, 4, 6, 9, 12, 7, 11, 5, 3, 10, 2, 8, 1}, {5, 4, 7, 0, 9, 6, 10, 12, 2, 1, 3, 11, 8},
    {10, 8, 6, 2, 7, 3, 9, 11, 4, 12, 1, 0, 5}, {9, 6, 2, 1, 0, 11, 4, 12, 3, 5, 8, 10, 7},
    {4, 7, 0, 2, 10, 9, 8, 1, 12, 5, 6, 3, 11}, {3, 12, 9, 1, 5, 6, 2, 4, 8, 7, 0, 11, 10},
    {2, 7, 3, 10, 11, 8, 1, 12, 6, 9, 4, 5, 0}, {8, 7, 0, 11, 3, 12, 5, 4, 6, 9, 1, 10, 2},
    {3, 7, 10, 1, 5, 11, 2, 4, 12, 6, 8, 9, 0}, {12, 4, 10, 6, 2, 8, 7, 11, 9, 5, 0, 1, 3},
    {2, 4, 12, 1, 10, 5, 9, 0, 7, 8, 11, 6, 3}, {3, 7, 1, 10, 8, 9, 5, 0, 2, 6, 11, 4, 12},
    {2, 5, 1, 12, 8, 9, 4, 10, 3, 11, 7, 0, 6}, {4, 8, 0, 5, 6, 2, 7, 10, 11, 9, 12, 1, 3},
    {1, 10, 3, 4, 5, 2, 0, 6, 12, 8, 9, 7, 11}, {12, 9, 4, 7, 5, 3, 11, 2, 6, 10, 1, 8, 0},
    {8, 10, 1, 9, 11, 0, 6, 3, 4, 5, 12, 2, 7}, {7, 6, 0, 11, 4, 10, 8, 3, 5, 2, 9, 12, 1},
    {7, 5, 6, 4, 2, 9, 12, 0, 10, 11, 1, 3, 8}, {11, 5, 10, 3, 4, 8, 0, 1, 7, 6, 12, 2, 9},
    {2, 0, 5, 7, 11, 10, 8, 6, 9, 1, 12, 3, 4}, {10, 3, 11, 7, 8, 12, 6, 0, 5, 9, 4, 2, 1},
};

std::string BuildPeerToken(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                           std::uint16_t minute, const XPeerTokenFragments& fragments)
{
    const std::string dateTime[5] = {Format("%4.4d", year), Format("%2.2d", month), Format("%2.2d", day),
                                     Format("%2.2d", hour), Format("%2.2d", minute)};
    // An hour outside 0-23 cannot come from a clock; it still picks one of the 24 orders.
    const auto& order = PeerTokenOrders[hour % 24];
    auto piece = [&](std::uint8_t p) -> const std::string& { return p < 8 ? fragments[p] : dateTime[p - 8]; };
    // Room for the whole phrase first: a phrase that grew by reallocation would leave copies of the
    // fragments in freed memory.
    std::size_t size = 0;
    for (std::uint8_t p : order) size += piece(p).size();
    std::string phrase;
    phrase.reserve(size);
    for (std::uint8_t p : order) phrase += piece(p);
    std::string token = SHA1Base64(phrase);
    SecureWipe(phrase);
    return token;
}
