// The receive scan over any bytes, arriving in chunks of varying size. After each scan the stream
// no longer ends like a frame (or is empty), and every text handed over is "$", a digit and no ETX.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/_VuqApiBuf.h"
#include "core/_VuqStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The first byte sets the chunk sizes.
    const std::size_t step = 1 + data[0] % 17;
    ++data;
    --size;
    ZVuqStream stream("Fuzz");
    ZVuqApiBuf rec;
    int cut = 0;
    for (std::size_t at = 0; at < size; at += step) {
        stream.Write(data + at, std::min(step, size - at));
        cut += ProcessRxStream(
            stream,
            [&](const std::string& text) {
                if (text.size() < 2 || text[0] != '$' || text[1] < '0' || text[1] > '9') std::abort();
                if (text.find('\x03') != std::string::npos) std::abort();
                rec.LoadFromText(text);
            },
            [](const std::string&, int level) {
                if (level != 0) std::abort();
            });
        if (!stream.Empty() && stream.CheckEtxFound()) std::abort();
        if (stream.Size() > kRxStreamLimit) std::abort();
    }
    if (cut < 0) std::abort();
    return 0;
}
