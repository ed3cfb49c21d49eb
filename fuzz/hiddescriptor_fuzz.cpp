// The report descriptor parser over any bytes a device may give: it either refuses them or answers lengths
// that include the report id byte of every report that has any bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/HidReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    plat::HidReportLengths lengths;
    if (!plat::ParseReportDescriptor(std::span<const std::uint8_t>(data, size), lengths)) return 0;
    for (std::uint16_t length : {lengths.Input, lengths.Output, lengths.Feature})
        if (length == 1) std::abort();
    return 0;
}
