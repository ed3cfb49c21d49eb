#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UniqueFd.h"

namespace plat {

namespace {

std::int64_t ModifiedNs(const struct stat& st)
{
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<FolderEntry> ListFolder(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return {};
    std::vector<FolderEntry> entries = ListOpenFolder(dir);
    ::closedir(dir);
    return entries;
}

std::vector<FolderEntry> ListOpenFolder(DIR* dir)
{
    std::vector<FolderEntry> entries;
    int dfd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back(FolderEntry{name, S_ISREG(st.st_mode), name[0] == '.', ModifiedNs(st), st.st_size});
    }
    return entries;
}

bool AppendToOpenFile(int fd, const std::string& data, std::int64_t modifiedNs)
{
    if (fd < 0) return false;
    const UniqueFd closer(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    // The size under the lock: where to cut back to when the write fails part-way.
    if (::fstat(fd, &st) != 0) return false;
    if (!WriteAll(fd, data.data(), data.size())) {
        if (::ftruncate(fd, st.st_size) != 0) {
            // Nothing more can be done: the caller keeps the text and tries again.
        }
        return false;
    }
    if (modifiedNs >= 0) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(modifiedNs / 1000000000LL);
        times[1].tv_nsec = static_cast<long>(modifiedNs % 1000000000LL);
        ::futimens(fd, times);
    }
    return true;
}

bool AppendToFile(const std::string& path, const std::string& data, std::int64_t modifiedNs)
{
    return AppendToOpenFile(::open(path.c_str(), kAppendFlags, 0640), data, modifiedNs);
}

int CreateNewFile(const std::string& path, const std::string& data, unsigned mode)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                    static_cast<mode_t>(mode));
    if (fd < 0) return errno;
    int error = WriteAll(fd, data.data(), data.size()) ? 0 : (errno != 0 ? errno : EIO);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) ::unlink(path.c_str());
    return error;
}

int PermissionBits(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

bool FreeBytes(const std::string& path, std::uint64_t& bytes)
{
    struct statvfs fs;
    if (::statvfs(path.c_str(), &fs) != 0) return false;
    bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return true;
}

bool DeleteRegularFile(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

bool MakeFolders(const std::string& path, unsigned mode)
{
    if (path.empty()) return false;
    std::size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        std::string part = path.substr(0, at);
        if (part.empty() || IsFolder(part)) continue;
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    }
    return IsFolder(path);
}

void WriteStandardError(const std::string& text) { WriteAll(STDERR_FILENO, text.data(), text.size()); }
void WriteStandardOutput(const std::string& text) { WriteAll(STDOUT_FILENO, text.data(), text.size()); }

}  // namespace plat
