// The wedge reader's track split over any text: the result is the last track-1 segment and then the last
// track-2 segment of the text, each as it stands in the text, each ending in '?'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/readers/DriverThread.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    std::string track;
    const bool found = SplitDriverTracks(raw, track);
    if (found != !track.empty() || track.size() > raw.size()) std::abort();
    if (!found) return 0;
    if (track.back() != '?' || (track[0] != '%' && track[0] != ';')) std::abort();
    // At most two segments, track 1 first, each a part of the text.
    const std::size_t end1 = track[0] == '%' ? track.find('?') + 1 : 0;
    const std::string first = track.substr(0, end1), second = track.substr(end1);
    if (!first.empty() && raw.find(first) == std::string::npos) std::abort();
    if (!second.empty() &&
        (second[0] != ';' || second.find('?') != second.size() - 1 || raw.find(second) == std::string::npos))
        std::abort();
    return 0;
}
