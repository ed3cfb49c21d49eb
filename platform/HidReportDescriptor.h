// The report sizes a HID report descriptor declares (USB HID 1.11, 6.2.2): for each of input, output and
// feature reports the length in bytes of the longest one with its report id byte, 0 when there is none,
// and whether the reports are numbered (a Report ID item appears).
#pragma once

#include <cstdint>
#include <span>

namespace plat {

struct HidReportLengths {
    std::uint16_t Input = 0;
    std::uint16_t Output = 0;
    std::uint16_t Feature = 0;
    bool Numbered = false;
};

// False for a malformed descriptor: an item running past the end, report id 0, an End Collection or Pop
// without its opening, collections left open, more than 16 pushed global states, or a report longer than
// 65534 bytes. lengths is only filled on success.
bool ParseReportDescriptor(std::span<const std::uint8_t> descriptor, HidReportLengths& lengths);

}  // namespace plat
