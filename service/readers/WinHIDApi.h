// The HID helpers beside the HID device layer: the decoded fields of a status value of the HID parser, the
// status values the layer uses, the HID device-interface class GUID and its text form.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The fields of a status value: Severity (bits 31-30), CustomerCodeFlag (29), ReservedBit (28),
// FacilityCode (27-16), FacilityStatusCode (15-0). A status counts as failed when Severity is not 0.
struct NTSTATUSRec {
    std::uint8_t Severity = 0;
    bool CustomerCodeFlag = false;
    bool ReservedBit = false;
    std::uint16_t FacilityCode = 0;
    std::uint16_t FacilityStatusCode = 0;
};

NTSTATUSRec DecodeNTStatus(std::uint32_t Value);

// The parser's answers: success, and the answer for a report descriptor it cannot read.
constexpr std::uint32_t HIDP_STATUS_SUCCESS = 0x00110000;
constexpr std::uint32_t HIDP_STATUS_INVALID_PREPARSED_DATA = 0xC0110001;

struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::array<std::uint8_t, 8> D4{};
    bool operator==(const TGUID&) const = default;
};

// The HID device-interface class, {4D1E55B2-F16F-11CF-88CB-001111000030}.
TGUID HidD_GetHidGuid();

// "{%0.8X-%0.4X-%0.4X-%0.2X%0.2X-%0.2X%0.2X%0.2X%0.2X%0.2X%0.2X}" of the three fields and the eight bytes.
std::string GuidToText(const TGUID& Guid);
// Its inverse: the trimmed text must be 38 characters long; after removing every "-", the hex groups are
// read at character positions 2-9, 10-13, 14-17 and eight pairs from 18 on (a group that is not hex, or
// lies past the end, gives 0). Any other length gives the all-zero GUID.
TGUID TextToGuid(const std::string& Text);
