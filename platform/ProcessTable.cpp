#include "platform/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/TextCase.h"

namespace plat {

namespace {

// The name without a trailing ".exe" (in any case); ".exe" alone stays as it is.
std::string_view WithoutExe(std::string_view s)
{
    constexpr std::string_view exe = ".exe";
    if (s.size() <= exe.size() || !SameTextIgnoringCase(s.substr(s.size() - exe.size()), exe)) return s;
    return s.substr(0, s.size() - exe.size());
}

// The last part of the program path behind the exe link, without the " (deleted)" mark of a program file
// that was removed while it runs.
std::string ExeName(int folder, const std::string& exeLink)
{
    char target[4096];
    ssize_t n = ::readlinkat(folder, exeLink.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    std::string path(target, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A kernel thread has no program file: its exe link reads as missing (an account that may not read the link
// of another account's process gets EACCES instead).
bool KernelThread(int folder, const std::string& pidName)
{
    char c;
    return ::readlinkat(folder, (pidName + "/exe").c_str(), &c, 1) < 0 && errno == ENOENT;
}

std::string CommName(int folder, const std::string& commFile)
{
    const int fd = ::openat(folder, commFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[256];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    std::string comm(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// Of loadavg's "0.08 0.03 0.01 2/345 67890": the number of threads that exist and the id the kernel gave
// last ("345 67890"), not the number running; empty when they cannot be read.
std::string CountersOf(std::string_view loadavg)
{
    const std::size_t slash = loadavg.find('/');
    return slash == std::string_view::npos ? std::string() : std::string(loadavg.substr(slash + 1));
}

bool ParsePid(const char* text, std::int32_t& pid)
{
    if (!*text) return false;
    long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > 0x7FFFFFFF) return false;
    }
    pid = static_cast<std::int32_t>(v);
    return pid > 0;
}

}  // namespace

ProcProcessTable::ProcProcessTable(std::string procRoot) : procRoot_(std::move(procRoot)) {}

std::string ProcProcessTable::TaskCounters()
{
    // Kept open and read again from its start: the kernel writes the file anew for every read.
    if (!loadavg_) loadavg_.reset(std::fopen((procRoot_ + "/loadavg").c_str(), "re"));
    if (!loadavg_) return {};
    char text[256];
    std::rewind(loadavg_.get());
    const std::size_t n = std::fread(text, 1, sizeof text, loadavg_.get());
    if (std::ferror(loadavg_.get())) {
        loadavg_.reset();
        return {};
    }
    return CountersOf(std::string_view(text, n));
}

DIR* ProcProcessTable::Folder(bool rewind)
{
    if (!folder_) {
        folder_.reset(::opendir(procRoot_.c_str()));
    } else if (rewind) {
        ::rewinddir(folder_.get());
    }
    return folder_.get();
}

std::string ProcProcessTable::ReadName(int procFolder, const std::string& pidName)
{
    std::string name = ExeName(procFolder, pidName + "/exe");
    return name.empty() ? CommName(procFolder, pidName + "/comm") : name;
}

bool ProcProcessTable::ReadDue(int procFolder, const char* pidName, Seen& process, bool known, std::int64_t now)
{
    std::string name = ReadName(procFolder, pidName);
    if (name.empty()) return false;
    if (!known) {
        process.lasting = KernelThread(procFolder, pidName);
        process.lifetimeNs = kNameLifetimeNs;
    } else {
        process.lifetimeNs = name == process.name ? std::min(2 * process.lifetimeNs, kNameLifetimeMaxNs)
                                                  : kNameLifetimeNs;
    }
    process.name = std::move(name);
    process.dueNs = now + process.lifetimeNs;
    return true;
}

bool ProcProcessTable::ReadDueNames(std::int64_t now)
{
    DIR* dir = Folder(false);
    if (!dir) return false;
    bool alive = true;
    std::int64_t next = INT64_MAX;
    for (ProcessEntry& entry : listed_) {
        Seen& process = seen_[entry.pid];
        if (!process.lasting && now >= process.dueNs) {
            alive = ReadDue(::dirfd(dir), std::to_string(entry.pid).c_str(), process, true, now);
            if (!alive) break;
            entry.name = process.name;
        }
        if (!process.lasting) next = std::min(next, process.dueNs);
    }
    if (alive) nextDueNs_ = next;
    return alive;
}

std::vector<ProcessEntry> ProcProcessTable::Snapshot()
{
    // Without a new process or thread, or the end of one, the kernel's counters stay as they were, and so
    // does the set of processes: only the names due are read again (a process that ended meanwhile after all
    // makes it a listing).
    const std::int64_t now = CurrentClock().SteadyNs();
    const std::string counters = TaskCounters();
    if (!counters.empty() && counters == counters_ && (now < nextDueNs_ || ReadDueNames(now))) return listed_;
    std::vector<ProcessEntry> list;
    DIR* dir = Folder(true);
    if (!dir) return list;
    std::int64_t next = INT64_MAX;
    while (dirent* d = ::readdir(dir)) {
        ProcessEntry entry;
        if (!ParsePid(d->d_name, entry.pid)) continue;
        const auto [at, fresh] = seen_.try_emplace(entry.pid);
        Seen& process = at->second;
        const bool known = !fresh && d->d_ino != 0 && process.inode == d->d_ino;
        if (!known) process = Seen{d->d_ino};
        if (!(known && (process.lasting || now < process.dueNs)) &&
            !ReadDue(::dirfd(dir), d->d_name, process, known, now)) {
            seen_.erase(at);  // ended while we looked
            continue;
        }
        process.listed = true;
        if (!process.lasting) next = std::min(next, process.dueNs);
        entry.name = process.name;
        list.push_back(std::move(entry));
    }
    // The processes that have ended are forgotten.
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (!it->second.listed) {
            it = seen_.erase(it);
        } else {
            it->second.listed = false;
            ++it;
        }
    }
    std::sort(list.begin(), list.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    counters_ = counters;
    nextDueNs_ = next;
    listed_ = list;
    return list;
}

bool SameProgramName(const std::string& wanted, const std::string& name)
{
    // Compared in place: a snapshot is searched for several names on every tick.
    const std::string_view a = WithoutExe(wanted), b = WithoutExe(name);
    return SameTextIgnoringCase(a, b);
}

const ProcessEntry* FindProgram(const std::vector<ProcessEntry>& snapshot, const std::string& wanted)
{
    for (const ProcessEntry& p : snapshot)
        if (SameProgramName(wanted, p.name)) return &p;
    return nullptr;
}

std::uint64_t ProcessStartTime(std::int32_t pid)
{
    if (pid <= 0) return 0;
    std::string stat;
    if (ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat, 8192) != 0) return 0;
    // The name in parentheses may hold blanks and parentheses: the fields follow the last ')'.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::size_t pos = close + 1;
    while (pos < stat.size() && fields.size() < 20) {
        std::size_t start = stat.find_first_not_of(' ', pos);
        if (start == std::string::npos) break;
        std::size_t end = stat.find(' ', start);
        fields.push_back(stat.substr(start, end == std::string::npos ? std::string::npos : end - start));
        pos = end == std::string::npos ? stat.size() : end;
    }
    // fields[0] is the state (field 3 of the line), fields[19] the start time (field 22).
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return 0;
    return std::strtoull(fields[19].c_str(), nullptr, 10);
}

}  // namespace plat
