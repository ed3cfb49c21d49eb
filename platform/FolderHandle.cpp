#include "platform/FolderHandle.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

bool IsBareName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

FolderHandle::~FolderHandle() { Close(); }

void FolderHandle::Close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int FolderHandle::Open(const std::string& path)
{
    Close();
    if (path.empty() || path.find('\0') != std::string::npos) return EINVAL;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    fd_ = fd;
    return 0;
}

int FolderHandle::OpenSub(const FolderHandle& parent, const std::string& name)
{
    Close();
    if (!parent.IsOpen()) return EBADF;
    if (!IsBareName(name)) return EINVAL;
    const int fd = ::openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    fd_ = fd;
    return 0;
}

EntryKind FolderHandle::Kind(const std::string& name) const
{
    if (fd_ < 0 || !IsBareName(name)) return EntryKind::Other;
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? EntryKind::Missing : EntryKind::Other;
    return S_ISREG(st.st_mode) ? EntryKind::Regular : EntryKind::Other;
}

int FolderHandle::RenameNoReplace(const std::string& from, const std::string& to) const
{
    if (fd_ < 0) return EBADF;
    if (!IsBareName(from) || !IsBareName(to)) return EINVAL;
    return ::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int FolderHandle::Unlink(const std::string& name) const
{
    if (fd_ < 0) return EBADF;
    if (!IsBareName(name)) return EINVAL;
    return ::unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace plat
