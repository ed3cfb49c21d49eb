// The wedge reader's event decoder over any stream of bytes taken as input_event records: every swipe holds
// only characters of the key table and at most the buffer's size, and the stream ends in a failed read.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/WedgeReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 60000) return 0;  // what a pipe holds without a reader
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    if (write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fds[1]);
    std::string allowed;
    for (const plat::WedgeKey& k : plat::WedgeKeys()) allowed += std::string{k.plain, k.shifted};
    auto reader = plat::WedgeReader::Adopt(fds[0], 0);
    unsigned char out[plat::WedgeReader::kMaxSwipe];
    for (std::size_t reads = 0;; ++reads) {
        std::size_t count = 0;
        const auto result = reader->ReadSwipe(out, sizeof out, count, nullptr);
        if (result == plat::WedgeReader::Result::Failed) break;
        if (result != plat::WedgeReader::Result::Swipe || count > sizeof out || reads > size) std::abort();
        for (std::size_t i = 0; i < count; ++i)
            if (out[i] == '\r' || allowed.find(static_cast<char>(out[i])) == std::string::npos) std::abort();
    }
    return 0;
}
