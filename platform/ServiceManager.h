// The manager's side of a service: start it, ask it to stop, and see its state. Backends: systemd
// (through systemctl) and the emulated manager of machines without systemd (pid and status files in the
// run folder, stop by SIGTERM, start by a detached spawn of the registered command).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ServiceRunFiles.h"

namespace plat {

struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    std::int32_t pid = 0;  // the service's main process while it runs
    std::string text;      // the service's last status text
};

class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // Asks for the start and returns at once. Fails when the service is unknown or runs already.
    virtual bool Start(const std::string& name, std::string& error) = 0;
    // Asks the service to stop and returns at once. Fails when the service does not run.
    bool RequestStop(const std::string& name, std::string& error);
    // Fails when the service is unknown or its state cannot be read.
    virtual bool Query(const std::string& name, ServiceStatus& status, std::string& error) = 0;

    // Asks for the stop and waits up to seconds for the stopped state. A service that does not run
    // counts as stopped.
    bool StopAndWait(const std::string& name, int seconds, std::string& error);
    // Asks for the start and waits up to seconds for the running state.
    bool StartAndWait(const std::string& name, int seconds, std::string& error);

protected:
    // Sends the stop request to a service that runs (status as just queried).
    virtual bool SendStop(const std::string& name, const ServiceStatus& status, std::string& error) = 0;
    bool WaitForState(const std::string& name, ServiceState wanted, int seconds, std::string& error);
};

// The emulated manager of a machine root. A service is known by its registration:
// <root>/etc/vuq/services/<name>, one escaped argument per line, which must be a regular file owned by
// root (or by the user the manager runs as) and writable by nobody else.
class EmulatedServiceManager : public ServiceManager {
public:
    explicit EmulatedServiceManager(std::string machineRoot);

    // Writes the registration of a service: the program and its arguments.
    bool Register(const std::string& name, const std::vector<std::string>& argv, std::string& error);

    bool Start(const std::string& name, std::string& error) override;
    bool Query(const std::string& name, ServiceStatus& status, std::string& error) override;

private:
    bool SendStop(const std::string& name, const ServiceStatus& status, std::string& error) override;
    bool ReadRegistration(const std::string& name, std::vector<std::string>& argv, std::string& error) const;
    std::string RegistrationPath(const std::string& name) const;

    std::string root_;
};

// systemd through systemctl (the unit <name>.service unless the name has a suffix of its own).
class SystemctlServiceManager : public ServiceManager {
public:
    explicit SystemctlServiceManager(std::string systemctlPath = "/usr/bin/systemctl");

    bool Start(const std::string& name, std::string& error) override;
    bool Query(const std::string& name, ServiceStatus& status, std::string& error) override;

private:
    bool SendStop(const std::string& name, const ServiceStatus& status, std::string& error) override;
    bool Run(const std::vector<std::string>& args, std::string& output, std::string& error) const;
    std::string systemctl_;
};

// The manager of a machine root: systemd when the root is the real one and the machine runs systemd,
// otherwise the emulated manager of that root.
std::unique_ptr<ServiceManager> OpenServiceManager(const std::string& machineRoot);

}  // namespace plat
