// The track parser over any swipe text: the track is kept upper-cased, the account number holds
// digits only, and the encrypting-reader block test answers for any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/P2PEGlobals.h"
#include "core/_VuqTrackHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZVuqTrackHandler track;
    track.AssignSwipe(text);
    if (track.GetTrack().size() != text.size()) std::abort();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i], u = track.GetTrack()[i];
        if (c >= 'a' && c <= 'z' ? u != c - 'a' + 'A' : u != c) std::abort();
    }
    if (track.GetAccountNumber().size() > text.size()) std::abort();
    for (char c : track.GetAccountNumber())
        if (c < '0' || c > '9') std::abort();
    IsP2PEBlock(text);
    return 0;
}
