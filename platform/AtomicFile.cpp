#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/Files.h"
#include "platform/RegularFile.h"

namespace plat {

namespace {

bool WriteAll(int fd, std::string_view content)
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

FileLock::FileLock(const std::string& path)
{
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_) {
        error_ = FileErrorText("cannot open the lock file", path, errno);
        return;
    }
    if (::geteuid() == 0) (void)!::fchown(fd_.get(), 0, 0);
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        error_ = FileErrorText("cannot lock", path, errno);
        fd_.reset();
        return;
    }
}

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

bool ReplaceFile(const std::string& path, std::string_view content, const ReplaceOptions& options, std::string& error)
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
    if (options.modifiedNs >= 0) {
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>(options.modifiedNs / 1000000000LL),
                                    static_cast<long>(options.modifiedNs % 1000000000LL)}};
        if (::futimens(fd, times) != 0) return fail("cannot set the time of");
    }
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
    RegularFile file;
    if (int e = file.Open(path)) return e;
    if (info && file.Status(*info) != 0) return errno;
    std::string data;
    char buffer[16384];
    for (;;) {
        long n = file.Read(buffer, sizeof buffer);
        if (n < 0) return errno;
        if (n == 0) break;
        if (data.size() + static_cast<std::size_t>(n) > limit) return EFBIG;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    out = std::move(data);
    return 0;
}

bool MakeFolders(const std::string& path, mode_t mode, std::string& error)
{
    if (MakeFolders(path, static_cast<unsigned>(mode))) return true;
    error = FileErrorText("cannot create the folder", path, errno);
    return false;
}

}  // namespace plat
