#include "platform/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace plat {

bool SecureRandomBytes(void* buffer, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::memset(buffer, 0, size);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string SecureRandomText(std::size_t size)
{
    std::string text(size, '\0');
    if (!SecureRandomBytes(text.data(), size)) return std::string();
    return text;
}

}  // namespace plat
