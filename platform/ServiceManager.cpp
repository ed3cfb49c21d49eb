#include "platform/ServiceManager.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/MachineFolders.h"
#include "platform/ProcessSpawner.h"
#include "platform/ProcessTable.h"
#include "platform/TextEscape.h"

namespace plat {

namespace {

const int kSystemctlTimeoutMs = 10000;
const int kPollMs = 50;

bool CheckName(const std::string& name, std::string& error)
{
    if (ValidServiceName(name)) return true;
    error = "invalid service name: " + EscapeText(name);
    return false;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

}  // namespace

bool ServiceManager::WaitForState(const std::string& name, ServiceState wanted, int seconds, std::string& error)
{
    const std::int64_t deadline = CurrentClock().SteadyNs() + static_cast<std::int64_t>(seconds) * 1000000000;
    for (;;) {
        ServiceStatus status;
        if (!Query(name, status, error)) return false;
        if (status.state == wanted) return true;
        if (CurrentClock().SteadyNs() > deadline) {
            error = "service " + name + " is not " + ServiceStateName(wanted) + " after " + std::to_string(seconds) +
                    " s (it is " + ServiceStateName(status.state) + ")";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

bool ServiceManager::RequestStop(const std::string& name, std::string& error)
{
    ServiceStatus status;
    if (!Query(name, status, error)) return false;
    if (status.state == ServiceState::Stopped) {
        error = "service " + name + " does not run";
        return false;
    }
    return SendStop(name, status, error);
}

bool ServiceManager::StopAndWait(const std::string& name, int seconds, std::string& error)
{
    if (!RequestStop(name, error)) {
        ServiceStatus status;
        std::string queryError;
        if (!Query(name, status, queryError) || status.state != ServiceState::Stopped) return false;
        error.clear();
        return true;
    }
    return WaitForState(name, ServiceState::Stopped, seconds, error);
}

bool ServiceManager::StartAndWait(const std::string& name, int seconds, std::string& error)
{
    return Start(name, error) && WaitForState(name, ServiceState::Running, seconds, error);
}

// ---- the emulated manager

EmulatedServiceManager::EmulatedServiceManager(std::string machineRoot) : root_(std::move(machineRoot)) {}

std::string EmulatedServiceManager::RegistrationPath(const std::string& name) const
{
    return ConfigFolder(root_) + "/services/" + name;
}

bool EmulatedServiceManager::Register(const std::string& name, const std::vector<std::string>& argv, std::string& error)
{
    if (!CheckName(name, error)) return false;
    if (argv.empty() || argv[0].empty()) {
        error = "no program to register for " + name;
        return false;
    }
    std::string content;
    for (const std::string& a : argv) content += EscapeText(a) + "\n";
    const std::string path = RegistrationPath(name);
    if (!MakeFolders(ParentFolder(path), 0755, error)) return false;
    return ReplaceFile(path, content, ReplaceOptions{}, error);
}

bool EmulatedServiceManager::ReadRegistration(const std::string& name, std::vector<std::string>& argv,
                                              std::string& error) const
{
    const std::string path = RegistrationPath(name);
    std::string content;
    struct stat st {};
    int e = ReadWholeFile(path, content, 64 * 1024, &st);
    if (e == ENOENT) {
        error = "no such service: " + name;
        return false;
    }
    if (e != 0) {
        error = FileErrorText("cannot read the service registration", path, e);
        return false;
    }
    // The manager runs what this file names: only its owner (root or ourselves) may have written it.
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "service registration " + path + " may be changed by other users; refused";
        return false;
    }
    argv.clear();
    for (const std::string& line : SplitLines(content)) {
        std::string arg;
        if (!UnescapeText(line, arg)) {
            error = "malformed service registration " + path;
            return false;
        }
        argv.push_back(std::move(arg));
    }
    if (argv.empty() || argv[0].empty()) {
        error = "service registration " + path + " names no program";
        return false;
    }
    return true;
}

bool EmulatedServiceManager::Start(const std::string& name, std::string& error)
{
    std::vector<std::string> argv;
    if (!CheckName(name, error) || !ReadRegistration(name, argv, error)) return false;
    ServiceRunFiles files(RunFolder(root_), name);
    if (!MakeFolders(files.Folder(), 0755, error)) return false;
    // Two managers starting at once must not both find the service stopped and start it twice.
    FileLock lock(files.LockPath());
    if (!lock.Held()) {
        error = lock.Error();
        return false;
    }
    if (files.LiveProcess().pid != 0) {
        error = "service " + name + " runs already";
        return false;
    }
    files.RemoveReport();

    SpawnOptions options;
    options.hidden = true;
    options.newSession = true;
    options.environment.push_back("VUQ_ROOT=" + root_);
    SpawnResult started = PosixSpawner().Spawn(argv, options);
    if (!started.Ok()) {
        error = started.message;
        return false;
    }
    ServiceProcess process{started.pid, ProcessStartTime(started.pid)};
    // A program that ended at once leaves no pid file; its state then reads as stopped.
    if (process.startTime != 0 && !files.WritePid(process, error)) return false;
    return true;
}

bool EmulatedServiceManager::SendStop(const std::string& name, const ServiceStatus& status, std::string& error)
{
    if (::kill(status.pid, SIGTERM) != 0) {
        error = "cannot stop service " + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool EmulatedServiceManager::Query(const std::string& name, ServiceStatus& status, std::string& error)
{
    std::vector<std::string> argv;
    if (!CheckName(name, error) || !ReadRegistration(name, argv, error)) return false;
    ServiceRunFiles files(RunFolder(root_), name);
    ServiceReport report;
    bool reported = files.ReadReport(report);
    ServiceProcess live = files.LiveProcess();
    status = ServiceStatus{};
    if (reported) status.text = report.text;
    if (live.pid == 0) return true;
    status.pid = live.pid;
    if (!reported || report.process.pid != live.pid || report.process.startTime != live.startTime)
        status.state = ServiceState::StartPending;  // the new process has not reported yet
    else if (report.state == ServiceState::Stopped)
        status.state = ServiceState::StopPending;  // reported its end but is still there
    else
        status.state = report.state;
    return true;
}

// ---- systemd

SystemctlServiceManager::SystemctlServiceManager(std::string systemctlPath) : systemctl_(std::move(systemctlPath)) {}

namespace {

std::string UnitName(const std::string& name) { return name.find('.') == std::string::npos ? name + ".service" : name; }

}  // namespace

bool SystemctlServiceManager::Run(const std::vector<std::string>& args, std::string& output, std::string& error) const
{
    std::vector<std::string> argv{systemctl_};
    argv.insert(argv.end(), args.begin(), args.end());
    int code = RunAndCollect(argv, output, kSystemctlTimeoutMs, error);
    if (code == 0) return true;
    if (code > 0)
        error = "systemctl " + args.front() + " " + args.back() + " failed (exit code " + std::to_string(code) + ")";
    return false;
}

bool SystemctlServiceManager::Start(const std::string& name, std::string& error)
{
    std::string output;
    return CheckName(name, error) && Run({"start", "--no-block", "--", UnitName(name)}, output, error);
}

bool SystemctlServiceManager::SendStop(const std::string& name, const ServiceStatus&, std::string& error)
{
    std::string output;
    return Run({"stop", "--no-block", "--", UnitName(name)}, output, error);
}

bool SystemctlServiceManager::Query(const std::string& name, ServiceStatus& status, std::string& error)
{
    std::string output;
    if (!CheckName(name, error) ||
        !Run({"show", "--property=LoadState,ActiveState,MainPID,StatusText", "--", UnitName(name)}, output, error))
        return false;
    std::string load, active, pid, text;
    for (const std::string& line : SplitLines(output)) {
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "LoadState")
            load = value;
        else if (key == "ActiveState")
            active = value;
        else if (key == "MainPID")
            pid = value;
        else if (key == "StatusText")
            text = value;
    }
    if (load.empty() || active.empty()) {
        error = "systemctl gave no state for " + UnitName(name);
        return false;
    }
    if (load == "not-found") {
        error = "no such service: " + name;
        return false;
    }
    status = ServiceStatus{};
    if (active == "active" || active == "reloading")
        status.state = ServiceState::Running;
    else if (active == "activating")
        status.state = ServiceState::StartPending;
    else if (active == "deactivating")
        status.state = ServiceState::StopPending;
    else
        status.state = ServiceState::Stopped;
    status.pid = static_cast<std::int32_t>(std::strtol(pid.c_str(), nullptr, 10));
    status.text = text;
    return true;
}

std::unique_ptr<ServiceManager> OpenServiceManager(const std::string& machineRoot)
{
    bool realRoot = machineRoot.find_first_not_of('/') == std::string::npos;
    struct stat st {};
    if (realRoot && ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode)) {
        for (const char* path : {"/usr/bin/systemctl", "/bin/systemctl"})
            if (::access(path, X_OK) == 0) return std::make_unique<SystemctlServiceManager>(path);
    }
    return std::make_unique<EmulatedServiceManager>(machineRoot);
}

}  // namespace plat
