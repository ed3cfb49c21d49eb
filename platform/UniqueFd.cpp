#include "platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace plat {

void UniqueFd::reset(int fd)
{
    if (fd_ >= 0 && fd_ != fd) {
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

}  // namespace plat
