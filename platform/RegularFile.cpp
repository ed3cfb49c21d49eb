#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace plat {

int RegularFile::Open(const std::string& path)
{
    Close();
    if (path.find('\0') != std::string::npos) return EINVAL;
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd) return errno;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return EINVAL;
    fd_ = std::move(fd);
    return 0;
}

void RegularFile::Close() { fd_.reset(); }

std::int64_t RegularFile::Size() const
{
    struct stat st {};
    return fd_ && fstat(fd_.get(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

int RegularFile::Status(struct stat& st) const
{
    if (!fd_) return EBADF;
    return fstat(fd_.get(), &st) == 0 ? 0 : errno;
}

long RegularFile::Read(void* buffer, std::size_t n)
{
    if (!fd_) return -1;
    for (;;) {
        ssize_t got = read(fd_.get(), buffer, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

int RegularFile::LockExclusive()
{
    if (!fd_) return EBADF;
    for (;;) {
        if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace plat
