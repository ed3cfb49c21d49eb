// The run-folder files through which an emulated service manager and the service it runs meet:
// <name>.pid (the process id and the kernel start time of the service's process) and <name>.status
// (the state the service last reported, with its status text).
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// The states of a service, numbered as service managers commonly number them.
enum class ServiceState : std::int32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

// "stopped", "start pending", "stop pending", "running".
const char* ServiceStateName(ServiceState state);

// A service name that may become a file name and a unit name: 1 to 64 letters, digits and "_.@-",
// starting with a letter, digit or "_".
bool ValidServiceName(const std::string& name);

// A process as the pid file records it: the id and the start time that tells it from a later one.
struct ServiceProcess {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
};

struct ServiceReport {
    ServiceState state = ServiceState::Stopped;
    ServiceProcess process;
    std::string text;
};

class ServiceRunFiles {
public:
    ServiceRunFiles(std::string runFolder, std::string name);

    // The calling process, as a pid file records it.
    static ServiceProcess Self();

    bool WritePid(const ServiceProcess& process, std::string& error) const;
    // Removes the pid file when it names this process.
    void RemovePidOf(const ServiceProcess& process) const;
    // The process the pid file names when that process still runs; pid 0 otherwise.
    ServiceProcess LiveProcess() const;

    bool WriteReport(const ServiceReport& report, std::string& error) const;
    // False when there is no readable status file.
    bool ReadReport(ServiceReport& report) const;
    void RemoveReport() const;

    const std::string& Folder() const { return folder_; }

private:
    std::string folder_, pidPath_, statusPath_;
};

}  // namespace plat
