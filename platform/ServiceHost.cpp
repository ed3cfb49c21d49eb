#include "platform/ServiceHost.h"
#include "platform/TextEscape.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/MachineFolders.h"

namespace plat {

namespace {

class SystemdHost : public ServiceHost {
public:
    bool Open(const std::string& address, std::string& error)
    {
        if (address.size() < 2 || (address[0] != '/' && address[0] != '@')) {
            error = "unsupported notify socket address: " + address;
            return false;
        }
        if (address.size() >= sizeof(addr_.sun_path)) {
            error = "notify socket address too long: " + address;
            return false;
        }
        addr_.sun_family = AF_UNIX;
        std::memcpy(addr_.sun_path, address.data(), address.size());
        if (address[0] == '@') addr_.sun_path[0] = '\0';  // an abstract name: no file behind it
        addrLen_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                          (address[0] == '/' ? 1 : 0));
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            error = std::string("cannot make the notify socket: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    ~SystemdHost() override
    {
        if (fd_ >= 0) ::close(fd_);
    }

    bool ReportRunning(const std::string& status) override { return Send("READY=1\n" + StatusLine(status)); }
    bool ReportStatus(const std::string& status) override { return Send(StatusLine(status)); }
    bool ReportStopping() override { return Send("STOPPING=1"); }
    void ReportStopped() override {}  // systemd sees the process end

private:
    static std::string StatusLine(const std::string& status) { return "STATUS=" + ReplaceControlCharacters(status, ' '); }

    bool Send(const std::string& message)
    {
        for (;;) {
            ssize_t n = ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&addr_), addrLen_);
            if (n == static_cast<ssize_t>(message.size())) return true;
            if (n < 0 && errno == EINTR) continue;
            return Fail(std::string("cannot notify the service manager: ") +
                        (n < 0 ? std::strerror(errno) : "short send"));
        }
    }

    int fd_ = -1;
    sockaddr_un addr_{};
    socklen_t addrLen_ = 0;
};

class EmulatedHost : public ServiceHost {
public:
    EmulatedHost(const std::string& runFolder, const std::string& name) : files_(runFolder, name), self_(ServiceRunFiles::Self()) {}

    bool Open(std::string& error)
    {
        if (!MakeFolders(files_.Folder(), 0755, error)) return false;
        FileLock lock(files_.LockPath());
        if (!lock.Held()) {
            error = lock.Error();
            return false;
        }
        ServiceProcess holder = files_.LiveProcess();
        if (holder.pid != 0 && holder.pid != self_.pid) {
            error = "the service runs already (process " + std::to_string(holder.pid) + ")";
            return false;
        }
        // The manager that started us may have written the same record already.
        if (!files_.WritePid(self_, error)) return false;
        open_ = true;
        return true;
    }
    ~EmulatedHost() override { ReportStopped(); }

    bool ReportRunning(const std::string& status) override { return Report(ServiceState::Running, status); }
    bool ReportStatus(const std::string& status) override { return Report(ServiceState::Running, status); }
    bool ReportStopping() override
    {
        stopping_ = true;
        return Report(ServiceState::StopPending, last_);
    }
    void ReportStopped() override
    {
        if (!open_) return;
        Report(ServiceState::Stopped, last_);
        open_ = false;
        files_.RemovePidOf(self_);
    }

private:
    bool Report(ServiceState state, const std::string& text)
    {
        if (!open_) return Fail("the service has reported its stop");
        // After the stop began, status texts keep the stopping state.
        if (stopping_ && state == ServiceState::Running) state = ServiceState::StopPending;
        last_ = text;
        std::string error;
        if (!files_.WriteReport(ServiceReport{state, self_, text}, error)) return Fail(error);
        return true;
    }

    ServiceRunFiles files_;
    ServiceProcess self_;
    std::string last_;
    bool open_ = false, stopping_ = false;
};

}  // namespace

std::unique_ptr<ServiceHost> OpenSystemdHost(const std::string& notifySocket, std::string& error)
{
    auto host = std::make_unique<SystemdHost>();
    if (!host->Open(notifySocket, error)) return nullptr;
    return host;
}

std::unique_ptr<ServiceHost> OpenEmulatedHost(const std::string& runFolder, const std::string& name,
                                              std::string& error)
{
    if (!ValidServiceName(name)) {
        error = "invalid service name: " + name;
        return nullptr;
    }
    auto host = std::make_unique<EmulatedHost>(runFolder, name);
    if (!host->Open(error)) return nullptr;
    return host;
}

std::unique_ptr<ServiceHost> OpenServiceHost(const std::string& machineRoot, const std::string& name,
                                             std::string& error)
{
    const char* notify = std::getenv("NOTIFY_SOCKET");
    if (notify && *notify) return OpenSystemdHost(notify, error);
    return OpenEmulatedHost(RunFolder(machineRoot), name, error);
}

}  // namespace plat
