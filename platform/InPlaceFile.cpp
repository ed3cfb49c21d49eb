#include "platform/InPlaceFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

InPlaceFile::~InPlaceFile() = default;

int InPlaceFile::Open(const std::string& path)
{
    if (fd_ || folderFd_) return EBUSY;
    const std::size_t slash = path.rfind('/');
    folder_ = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") return ENOENT;

    folderFd_.reset(::open(folder_.empty() ? "." : folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd_) return errno;
    // O_NONBLOCK: a FIFO in the file's place must not block the open; it is refused below.
    fd_.reset(::openat(folderFd_.get(), name_.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_) return errno;
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) {
        Close();
        return EINVAL;
    }
    if (st.st_nlink > 1) {
        Close();
        return EMLINK;
    }
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    size_ = st.st_size;
    return 0;
}

int InPlaceFile::CheckSameFile(const std::string& name) const
{
    struct stat st;
    if (::fstatat(folderFd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return st.st_dev == device_ && st.st_ino == inode_ ? 0 : ESTALE;
}

int InPlaceFile::RenameTo(const std::string& name)
{
    if (!folderFd_) return EBADF;
    if (name.empty() || name.find('/') != std::string::npos) return EINVAL;
    if (::renameat2(folderFd_.get(), name_.c_str(), folderFd_.get(), name.c_str(), RENAME_NOREPLACE) != 0) return errno;
    // Between the open and the rename the old name may have come to hold another file: put that one back.
    if (const int e = CheckSameFile(name); e != 0) {
        ::renameat2(folderFd_.get(), name.c_str(), folderFd_.get(), name_.c_str(), RENAME_NOREPLACE);
        return e;
    }
    name_ = name;
    return 0;
}

int InPlaceFile::Rewind()
{
    if (!fd_) return EBADF;
    return ::lseek(fd_.get(), 0, SEEK_SET) == 0 ? 0 : errno;
}

int InPlaceFile::Write(const void* data, std::size_t size)
{
    if (!fd_) return EBADF;
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int InPlaceFile::SyncData()
{
    if (!fd_) return EBADF;
    return ::fdatasync(fd_.get()) == 0 ? 0 : errno;
}

int InPlaceFile::Close()
{
    if (!fd_) return 0;
    return ::close(fd_.release()) == 0 ? 0 : errno;
}

int InPlaceFile::Delete()
{
    if (!folderFd_) return EBADF;
    if (const int e = CheckSameFile(name_); e != 0) return e;
    return ::unlinkat(folderFd_.get(), name_.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace plat
