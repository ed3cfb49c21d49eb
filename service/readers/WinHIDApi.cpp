#include "service/readers/WinHIDApi.h"

#include "core/Format.h"
#include "core/RecordText.h"

namespace {

// The hex number of text[first, first + count) (0-based); 0 when it is not all hex digits or runs past the end.
std::uint32_t HexGroup(const std::string& text, std::size_t first, std::size_t count)
{
    if (first + count > text.size()) return 0;
    std::uint32_t value = 0;
    for (std::size_t i = first; i < first + count; ++i) {
        const char c = text[i];
        std::uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return 0;
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

NTSTATUSRec DecodeNTStatus(std::uint32_t Value)
{
    NTSTATUSRec r;
    r.Severity = static_cast<std::uint8_t>(Value >> 30);
    r.CustomerCodeFlag = (Value >> 29) & 1;
    r.ReservedBit = (Value >> 28) & 1;
    r.FacilityCode = static_cast<std::uint16_t>((Value >> 16) & 0x0FFF);
    r.FacilityStatusCode = static_cast<std::uint16_t>(Value & 0xFFFF);
    return r;
}

TGUID HidD_GetHidGuid() { return TGUID{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}}; }

std::string GuidToText(const TGUID& g)
{
    return Format("{%8.8X-%4.4X-%4.4X-%2.2X%2.2X-%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X}", g.D1, g.D2, g.D3, g.D4[0], g.D4[1],
                  g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
}

TGUID TextToGuid(const std::string& Text)
{
    TGUID g;
    std::string trimmed = Text;
    TrimControlChars(trimmed);
    if (trimmed.size() != 38) return g;
    std::string digits;
    for (char c : trimmed)
        if (c != '-') digits += c;
    // Positions 2-9, 10-13, 14-17 and the pairs from 18 on, counted from 1.
    g.D1 = HexGroup(digits, 1, 8);
    g.D2 = static_cast<std::uint16_t>(HexGroup(digits, 9, 4));
    g.D3 = static_cast<std::uint16_t>(HexGroup(digits, 13, 4));
    for (std::size_t i = 0; i < 8; ++i) g.D4[i] = static_cast<std::uint8_t>(HexGroup(digits, 17 + 2 * i, 2));
    return g;
}
