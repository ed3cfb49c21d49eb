#include "OwnProcesses.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/AtomicFile.h"

namespace {

const char kMarkName[] = "VUQ_TEST_PROCESS_MARK";

// This run's mark: the test program's process id and its start on the steady clock.
const std::string& Mark()
{
    static const std::string mark = std::to_string(::getpid()) + "-" +
                                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    return mark;
}

// What a file of /proc/PID holds; nothing once the process has ended (its reads then fail with ESRCH).
std::string ReadProcessFile(pid_t pid, const char* name)
{
    std::string text;
    plat::ReadWholeFile("/proc/" + std::to_string(pid) + "/" + name, text, std::size_t{1} << 20);
    return text;
}

bool Carries(pid_t pid, const std::string& entry)
{
    const std::string environment = ReadProcessFile(pid, "environ");
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t end = environment.find('\0', at);
        if (environment.compare(at, end == std::string::npos ? std::string::npos : end - at, entry) == 0) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

// Gone, or a zombie waiting for a parent other than the test program.
bool Gone(pid_t pid)
{
    const std::string stat = ReadProcessFile(pid, "stat");
    const std::size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

}  // namespace

OwnProcesses::OwnProcesses()
{
    if (const char* set = std::getenv(kMarkName); set && Mark() == set) return;
    ::setenv(kMarkName, Mark().c_str(), 1);
}

std::vector<pid_t> OwnProcesses::Running()
{
    const std::string entry = std::string(kMarkName) + "=" + Mark();
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid != ::getpid() && !Gone(pid) && Carries(pid, entry)) found.push_back(pid);
    }
    return found;
}

void OwnProcesses::End()
{
    // A process that starts another while it is killed leaves one more to find: a few rounds at most.
    for (int round = 0; round < 20; ++round) {
        const std::vector<pid_t> running = Running();
        if (running.empty()) return;
        for (const pid_t pid : running) ::kill(pid, SIGKILL);
        for (const pid_t pid : running) {
            // Our child is collected; any other is collected by its own parent, and is waited for here.
            if (::waitpid(pid, nullptr, 0) == pid || errno != ECHILD) continue;
            for (int i = 0; i < 500 && !Gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

std::string OwnProcesses::UniqueName(const std::string& stem) { return stem + "-" + Mark(); }
