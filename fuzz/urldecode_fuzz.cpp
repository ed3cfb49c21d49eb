// URLDecode over any text: it never grows a text, and it undoes URLEncode exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/_VuqClasses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (URLDecode(text).size() > text.size()) std::abort();
    if (URLDecode(URLEncode(text)) != text) std::abort();
    return 0;
}
