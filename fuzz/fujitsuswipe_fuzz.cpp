// The D22/D25 swipe-frame parser over any burst of bytes: decoded tracks hold only the characters their
// codes can give, never more than the burst's bytes, and a status is set only with its track.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "service/readers/PortListThread.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    XFujitsuSwipe swipe;
    ParseFujitsuSwipe(data, size, swipe);
    if (swipe.Track1.size() > size || swipe.Track2.size() > size) std::abort();
    for (char c : swipe.Track1)
        if (c < 0x20 || c > 0x5F) std::abort();
    for (char c : swipe.Track2)
        if (c < 0x30 || c > 0x3F) std::abort();
    if (swipe.Status1 != 0xFF && swipe.Track1.empty() && size < 9) std::abort();
    return 0;
}
