#include "platform/FolderHandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

void FolderHandle::Close() { fd_.reset(); }

int FolderHandle::Open(const std::string& path)
{
    Close();
    if (path.empty() || path.find('\0') != std::string::npos) return EINVAL;
    fd_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd_ ? 0 : errno;
}

int FolderHandle::OpenSub(const FolderHandle& parent, const std::string& name)
{
    Close();
    if (!parent.IsOpen()) return EBADF;
    if (!IsBareName(name)) return EINVAL;
    fd_.reset(::openat(parent.fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd_ ? 0 : errno;
}

int FolderHandle::OpenMaking(const std::string& path, unsigned mode)
{
    Close();
    if (path.empty() || path[0] != '/') return EINVAL;
    if (int e = Open("/"); e != 0) return e;
    for (std::size_t at = 1; at < path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") continue;
        FolderHandle part;
        int e = part.OpenSub(*this, name);
        if (e == ENOENT) {
            // Made when missing (or by someone else meanwhile), then opened as any other part.
            e = ::mkdirat(fd_.get(), name.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
            if (e == 0 || e == EEXIST) e = part.OpenSub(*this, name);
        }
        if (e != 0) {
            Close();
            return e;
        }
        fd_ = std::move(part.fd_);
    }
    return 0;
}

EntryKind FolderHandle::Kind(const std::string& name) const
{
    if (!fd_ || !IsBareName(name)) return EntryKind::Other;
    struct stat st {};
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? EntryKind::Missing : EntryKind::Other;
    return S_ISREG(st.st_mode) ? EntryKind::Regular : EntryKind::Other;
}

int FolderHandle::RenameNoReplace(const std::string& from, const std::string& to) const
{
    if (!fd_) return EBADF;
    if (!IsBareName(from) || !IsBareName(to)) return EINVAL;
    return ::renameat2(fd_.get(), from.c_str(), fd_.get(), to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int FolderHandle::Unlink(const std::string& name) const
{
    if (!fd_) return EBADF;
    if (!IsBareName(name)) return EINVAL;
    return ::unlinkat(fd_.get(), name.c_str(), 0) == 0 ? 0 : errno;
}

int FolderHandle::Status(struct stat& st) const
{
    if (!fd_) return EBADF;
    return ::fstat(fd_.get(), &st) == 0 ? 0 : errno;
}

int FolderHandle::OpenFile(const std::string& name, int flags, unsigned mode) const
{
    if (!fd_ || !IsBareName(name)) {
        errno = !fd_ ? EBADF : EINVAL;
        return -1;
    }
    return ::openat(fd_.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

bool FolderHandle::Append(const std::string& name, const std::string& data, std::int64_t modifiedNs) const
{
    return AppendToOpenFile(OpenFile(name, kAppendFlags, 0640), data, modifiedNs);
}

std::int64_t FolderHandle::FileSize(const std::string& name) const
{
    struct stat st {};
    if (!fd_ || !IsBareName(name)) return -1;
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::vector<FolderEntry> FolderHandle::List() const
{
    if (!fd_) return {};
    // The listing reads through a descriptor of its own, from the start.
    const int own = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return {};
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return {};
    }
    std::vector<FolderEntry> entries = ListOpenFolder(dir);
    ::closedir(dir);
    return entries;
}

}  // namespace plat
