#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/AtomicFile.h"
#include "platform/MachineFolders.h"

namespace plat {

namespace {

// The decimal pid at the start of the file; 0 when there is none.
pid_t ReadPid(int fd)
{
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(text, text + n, pid);
    return ec == std::errc() && end != text && pid > 0 ? pid : 0;
}

}  // namespace

InstanceLock::InstanceLock(const std::string& path)
{
    if (!MakeFolders(ParentFolder(path), 0755, error_)) return;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        error_ = FileErrorText("cannot open the lock file", path, errno);
        return;
    }
    if (::geteuid() == 0) (void)!::fchown(fd.get(), 0, 0);
    int rc;
    while ((rc = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            error_ = FileErrorText("cannot lock", path, error);
            return;
        }
        holder_ = ReadPid(fd.get());
        error_ = path + " is held by " +
                 (holder_ > 0 ? "process " + std::to_string(holder_) : std::string("another process"));
        return;
    }
    // The pid replaces whatever an earlier holder left.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        error_ = FileErrorText("cannot write the lock file", path, errno);
        return;
    }
    holder_ = ::getpid();
    fd_ = std::move(fd);
}

std::string InstanceLockPath(const std::string& machineRoot, const std::string& name)
{
    return RunFolder(machineRoot) + "/" + name + ".instance";
}

}  // namespace plat
