// The running service's side of its service manager: it tells the manager that it runs, how it is doing
// and that it stops. Two backends: systemd (a Type=notify unit, datagrams to $NOTIFY_SOCKET) and an
// emulated manager for machines without systemd (pid and status files in the run folder).
#pragma once

#include <memory>
#include <string>

#include "platform/ServiceRunFiles.h"

namespace plat {

// Used from one thread (the service's main thread). A failed report returns false with Error() set;
// the service runs on either way.
class ServiceHost {
public:
    virtual ~ServiceHost() = default;
    // The service has started and serves; status is its first status text.
    virtual bool ReportRunning(const std::string& status) = 0;
    virtual bool ReportStatus(const std::string& status) = 0;
    // The service has begun to stop.
    virtual bool ReportStopping() = 0;
    // The service has stopped (the destructor reports it too when it was not reported).
    virtual void ReportStopped() = 0;

    const std::string& Error() const { return error_; }

protected:
    bool Fail(std::string error)
    {
        error_ = std::move(error);
        return false;
    }

private:
    std::string error_;
};

// systemd: "READY=1", "STATUS=...", "STOPPING=1" as datagrams on an AF_UNIX socket. The address is the
// value of $NOTIFY_SOCKET: a path, or "@" and an abstract name. Control characters of a status text
// become blanks, so a status can never add assignments of its own.
std::unique_ptr<ServiceHost> OpenSystemdHost(const std::string& notifySocket, std::string& error);

// The emulated manager: writes <runFolder>/<name>.pid and <name>.status. Refused while another live
// process holds the pid file (the service runs already).
std::unique_ptr<ServiceHost> OpenEmulatedHost(const std::string& runFolder, const std::string& name,
                                              std::string& error);

// The host of this process: systemd when $NOTIFY_SOCKET is set, else the emulated manager in the run
// folder of the machine root.
std::unique_ptr<ServiceHost> OpenServiceHost(const std::string& machineRoot, const std::string& name,
                                             std::string& error);

}  // namespace plat
