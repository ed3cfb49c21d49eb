#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

RegularFile::~RegularFile() { Close(); }

int RegularFile::Open(const std::string& path)
{
    Close();
    if (path.find('\0') != std::string::npos) return EINVAL;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return EINVAL;
    }
    fd_ = fd;
    return 0;
}

void RegularFile::Close()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

std::int64_t RegularFile::Size() const
{
    struct stat st {};
    return fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

int RegularFile::Status(struct stat& st) const
{
    if (fd_ < 0) return EBADF;
    return fstat(fd_, &st) == 0 ? 0 : errno;
}

long RegularFile::Read(void* buffer, std::size_t n)
{
    if (fd_ < 0) return -1;
    for (;;) {
        ssize_t got = read(fd_, buffer, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

int RegularFile::LockExclusive()
{
    if (fd_ < 0) return EBADF;
    for (;;) {
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace plat
