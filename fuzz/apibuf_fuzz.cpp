// ZVuqApiBuf.LoadFromText over any text. Once a text has been through one load and save, it loads back
// to the same text; the control record it may carry parses too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/_VuqApiBuf.h"
#include "core/_VuqClasses.h"
#include "core/_VuqControlBuf.h"
#include "fuzz/RecordFixpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZVuqApiBuf rec;
    CheckRecordFixpoint(text, rec, '$', 75);
    if (rec.DeviceDataLength() != static_cast<std::int32_t>(rec.DeviceData().size())) std::abort();

    ZVuqControlBuf control;
    control.LoadFromText(URLDecode(rec.ControlText()));
    rec.ShortTrace("F");
    rec.LongTrace("F");
    return 0;
}
