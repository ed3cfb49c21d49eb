// Whole input reports of any length and content, as a Team reader may send them: judged for every command,
// and a track frame read; nothing is read past the report, and what is decoded lies in it and holds only
// the characters of its track.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/readers/USBHIDFujitsuTeamMSRConduit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const XBytes report(data, data + size);
    for (std::uint8_t command : {0x00, 0x03}) {
        const XReaderFrame kind = ClassifyReport(report, command);
        if ((kind == XReaderFrame::Short) != (size < 7)) std::abort();
        if ((kind == XReaderFrame::Status || kind == XReaderFrame::Track) && size < 8) std::abort();
    }
    std::string track1, track2;
    bool hasSecond = false;
    if (!DecodeTrackFrame(report, track1, track2, hasSecond)) {
        if (!track1.empty() || !track2.empty()) std::abort();
        return 0;
    }
    if (track1.size() + track2.size() > size) std::abort();
    for (char c : track1)
        if (c < 0x20 || c > 0x5F) std::abort();
    for (char c : track2)
        if (c < 0x30 || c > 0x3F) std::abort();
    return 0;
}
