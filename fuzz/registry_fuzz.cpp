// The registry file parser over arbitrary bytes: it must never crash, and whatever it accepts must
// survive its own text form unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Registry.h"

using plat::FileRegistry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    FileRegistry::Content content, again;
    std::string error;
    if (!FileRegistry::Parse(text, content, error)) return 0;
    const std::string written = FileRegistry::Serialize(content);
    if (!FileRegistry::Parse(written, again, error) || FileRegistry::Serialize(again) != written) std::abort();
    return 0;
}
