// The lines of a manifest text once it has been opened with the key.
#include <cstdint>
#include <string>

#include "core/Errors.h"
#include "service/ManifestManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    ZManifestHeader header;
    ZManifestTrailer trailer;
    ZDirectoryItem item;
    trailer.Parse(line);
    try {
        header.Parse(line);
    } catch (const EConvertError&) {
    }
    try {
        item.Parse(line);
    } catch (const EConvertError&) {
    }
    return 0;
}
