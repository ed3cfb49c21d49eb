#include "platform/ServiceHost.h"
#include "platform/TextEscape.h"

#include <cstdlib>

#include "platform/AtomicFile.h"
#include "platform/MachineFolders.h"
#include "platform/UnixDatagram.h"

namespace plat {

namespace {

class SystemdHost : public ServiceHost {
public:
    bool Open(const std::string& address, std::string& error)
    {
        if (socket_.Open(address, error)) return true;
        error = "notify socket: " + error;
        return false;
    }

    bool ReportRunning(const std::string& status) override { return Send("READY=1\n" + StatusLine(status)); }
    bool ReportStatus(const std::string& status) override { return Send(StatusLine(status)); }
    bool ReportStopping() override { return Send("STOPPING=1"); }
    void ReportStopped() override {}  // systemd sees the process end

private:
    static std::string StatusLine(const std::string& status)
    {
        return "STATUS=" + ReplaceControlCharacters(status, ' ');
    }

    bool Send(const std::string& message)
    {
        std::string error;
        return socket_.Send(message, error) || Fail("cannot notify the service manager: " + error);
    }

    UnixDatagramSender socket_;
};

class EmulatedHost : public ServiceHost {
public:
    EmulatedHost(const std::string& runFolder, const std::string& name)
        : files_(runFolder, name), self_(ServiceRunFiles::Self())
    {
    }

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

std::unique_ptr<ServiceHost> OpenEmulatedHost(const std::string& runFolder, const std::string& name, std::string& error)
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
