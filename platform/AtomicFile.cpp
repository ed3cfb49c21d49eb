#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace plat {

namespace {

bool WriteAll(int fd, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string UniqueTempPath(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
}

}  // namespace

std::string ParentFolder(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FileErrorText(const std::string& what, const std::string& path, int error)
{
    return what + " " + path + ": " + std::strerror(error);
}

bool ReplaceFile(const std::string& path, const std::string& content, const ReplaceOptions& options,
                 std::string& error)
{
    const std::string temp = options.tempPath.empty() ? UniqueTempPath(path) : options.tempPath;
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    if (fd < 0) {
        error = FileErrorText("cannot create", temp, errno);
        return false;
    }
    auto fail = [&](const char* what) {
        error = FileErrorText(what, temp, errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    if (::geteuid() == 0 && ::fchown(fd, 0, 0) != 0) return fail("cannot give to root");
    if (::fchmod(fd, options.mode) != 0) return fail("cannot set the mode of");
    if (!WriteAll(fd, content)) return fail("cannot write");
    if (options.durable && ::fsync(fd) != 0) return fail("cannot sync");
    if (::close(fd) != 0) {
        error = FileErrorText("cannot close", temp, errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = FileErrorText("cannot rename " + temp + " to", path, errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (options.durable) {
        int dir = ::open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return true;
}

int ReadWholeFile(const std::string& path, std::string& out, std::size_t limit, struct stat* info)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st {};
    int statError = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    if (statError != 0) {
        ::close(fd);
        return statError;
    }
    if (info) *info = st;
    std::string data;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::size_t>(n) > limit) {
            ::close(fd);
            return EFBIG;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    out = std::move(data);
    return 0;
}

bool MakeFolders(const std::string& path, mode_t mode, std::string& error)
{
    if (path.empty()) return true;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (part.empty() || part == "/") continue;
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
            error = FileErrorText("cannot create the folder", part, errno);
            return false;
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "not a folder: " + path;
        return false;
    }
    return true;
}

}  // namespace plat
