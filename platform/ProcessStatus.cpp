#include "platform/ProcessStatus.h"

#include <dirent.h>

#include <sstream>

#include "platform/AtomicFile.h"

namespace plat {

namespace {

constexpr std::size_t kStatusLimit = 64 * 1024;

// The decimal numbers after "Name:" on the line that starts with it; false when there are fewer than n.
template <std::size_t N>
bool NumbersOf(const std::string& text, const std::string& name, std::array<std::uint32_t, N>& numbers)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, name.size(), name) != 0) continue;
        std::istringstream words(line.substr(name.size()));
        for (std::uint32_t& n : numbers) {
            std::string word;
            if (!(words >> word) || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos)
                return false;
            const unsigned long long v = std::stoull(word);
            if (v > 0xFFFFFFFFull) return false;
            n = static_cast<std::uint32_t>(v);
        }
        return true;
    }
    return false;
}

bool ReadStatusFile(const std::string& path, ProcessStatus& status)
{
    std::string text;
    return ReadWholeFile(path, text, kStatusLimit) == 0 && ParseProcessStatus(text, status);
}

}  // namespace

bool ParseProcessStatus(const std::string& text, ProcessStatus& status)
{
    std::array<std::uint32_t, 1> tracer{};
    if (!NumbersOf(text, "Uid:", status.uids) || !NumbersOf(text, "TracerPid:", tracer)) return false;
    status.traced = tracer[0] != 0;
    return true;
}

bool ReadProcessStatus(std::int32_t pid, ProcessStatus& status, const std::string& procRoot)
{
    const std::string folder = procRoot + "/" + std::to_string(pid);
    if (pid <= 0 || !ReadStatusFile(folder + "/status", status)) return false;
    // A tracer may attach to any one thread, and then reads and writes the memory they all share.
    DIR* tasks = ::opendir((folder + "/task").c_str());
    if (!tasks) return true;
    while (dirent* d = ::readdir(tasks)) {
        ProcessStatus thread;
        if (d->d_name[0] != '.' && ReadStatusFile(folder + "/task/" + d->d_name + "/status", thread) && thread.traced)
            status.traced = true;
    }
    ::closedir(tasks);
    return true;
}

}  // namespace plat
