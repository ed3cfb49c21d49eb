// The track blocks of any input report a reader may send: blocks that are accepted lie inside the report,
// and their bytes decode to the characters of their track.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "service/readers/USBHIDFujitsuTeamMSRConduit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const XBytes report(data, data + size);
    XTrackBlock first, second;
    bool hasSecond = false;
    if (!ReadTrackBlocks(report, first, second, hasSecond)) return 0;
    for (const XTrackBlock* block : {&first, hasSecond ? &second : nullptr}) {
        if (!block) continue;
        if (block->First + block->Length > report.size()) std::abort();
        for (std::size_t i = 0; i < block->Length; ++i) {
            const char c = DecodeTrackByte(block->Track, report[block->First + i]);
            if (block->Track == 1 ? c < 0x20 || c > 0x5F : c < 0x30 || c > 0x3F) std::abort();
        }
    }
    return 0;
}
