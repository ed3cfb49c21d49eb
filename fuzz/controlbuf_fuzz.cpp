// ZVuqControlBuf.LoadFromText over any text. Once a text has been through one load and save, it loads
// back to the same text; the dump of any record writes only complete lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/_VuqControlBuf.h"
#include "fuzz/RecordFixpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZVuqControlBuf rec;
    CheckRecordFixpoint(text, rec, '4', 25);

    rec.Dump("F", [](const std::string& line, int level) {
        if (level != 2 || line.compare(0, 2, "F\t") != 0) std::abort();
    });
    return 0;
}
