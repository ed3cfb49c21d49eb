#include "platform/ControlGroup.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/AtomicFile.h"

namespace plat {

namespace {

// The last component of a control-group path that names a service unit.
std::string ServiceComponent(const std::string& path)
{
    std::string unit;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        const std::string suffix = ".service";
        if (part.size() > suffix.size() && part.compare(part.size() - suffix.size(), suffix.size(), suffix) == 0)
            unit = part;
        start = end + 1;
    }
    return unit;
}

}  // namespace

std::string ServiceUnitOfCgroup(const std::string& cgroupText)
{
    std::string unified, named;
    std::size_t start = 0;
    while (start < cgroupText.size()) {
        std::size_t end = cgroupText.find('\n', start);
        if (end == std::string::npos) end = cgroupText.size();
        const std::string line = cgroupText.substr(start, end - start);
        start = end + 1;
        // hierarchy-id:controllers:path
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (id == "0" && controllers.empty())
            unified = ServiceComponent(path);
        else if (controllers == "name=systemd")
            named = ServiceComponent(path);
    }
    return !named.empty() ? named : unified;
}

std::vector<std::string> ScopeCommand(const std::string& systemdRun, const std::vector<std::string>& argv)
{
    std::vector<std::string> command{systemdRun, "--scope", "--quiet", "--collect", "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

bool LeaveServiceUnit(const std::string& unit, const std::vector<std::string>& argv, std::string& error)
{
    std::string cgroup;
    if (unit.empty() || ReadWholeFile("/proc/self/cgroup", cgroup, 64 * 1024) != 0 ||
        ServiceUnitOfCgroup(cgroup) != unit)
        return true;

    std::string systemdRun;
    for (const char* path : {"/usr/bin/systemd-run", "/bin/systemd-run"})
        if (::access(path, X_OK) == 0) {
            systemdRun = path;
            break;
        }
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (systemdRun.empty() || n <= 0 || argv.empty()) {
        error = "cannot leave the control group of " + unit + ": " +
                (systemdRun.empty() ? "systemd-run is not installed" : "the program's own path is unknown");
        return false;
    }
    std::vector<std::string> self = argv;
    self[0].assign(exe, static_cast<std::size_t>(n));
    std::vector<std::string> command = ScopeCommand(systemdRun, self);
    std::vector<char*> pointers;
    for (std::string& a : command) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    ::execv(pointers[0], pointers.data());
    error = "cannot leave the control group of " + unit + ": " + std::strerror(errno);
    return false;
}

}  // namespace plat
