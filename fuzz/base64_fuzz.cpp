// Base64Decode over arbitrary text: it either raises its format error or gives bytes that encode and decode
// back to themselves.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Base64.h"
#include "core/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string bytes;
    try {
        bytes = Base64Decode(text);
    } catch (const EConvertError&) {
        if (size % 4 == 0) std::abort();
        return 0;
    }
    if (bytes.size() > size / 4 * 3 || Base64Decode(Base64Encode(bytes)) != bytes) std::abort();
    return 0;
}
