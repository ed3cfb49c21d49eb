#include "platform/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace plat {

bool SecureRandomBytes(void* data, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::getrandom(bytes + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::memset(bytes, 0, size);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace plat
