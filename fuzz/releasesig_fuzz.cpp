// Release.sig as it arrives from an update server: the signature line and, separately, the signed text's
// form (which only a verified signature lets through in use). A text that is read is written back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/ReleaseSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    XReleaseList list;
    std::string why;
    ReadReleaseSignature(bytes, std::string(64, '1'), list, why);
    if (ParseReleaseText(bytes, list, why) && ReleaseText(list) != bytes) std::abort();
    return 0;
}
