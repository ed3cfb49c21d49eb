// The running processes of the machine, read from /proc: each with its id and the file name of its
// program (the last part of /proc/PID/exe, or the kernel's short name where exe cannot be read).
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat {

struct ProcessEntry {
    std::int32_t pid = 0;
    std::string name;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // The processes in ascending id order.
    virtual std::vector<ProcessEntry> Snapshot() = 0;
};

// The Linux backend. procRoot is "/proc" except in tests that lay out a tree of their own.
//
// A snapshot lists the process folders of procRoot anew whenever the set of processes may have changed,
// but reads a program name only for a process it has not seen before, or whose name is due to be read again
// (a process may have executed another program since): kNameLifetimeNs after it was read first, then after
// twice as long with each read that finds the same name, up to kNameLifetimeMaxNs, and after kNameLifetimeNs
// again once the name has changed. A process that has run one program for a while seldom executes another;
// a young one (a child between its fork and its exec) is read again soon. A kernel thread, which has no
// program file and never executes one, keeps its name as long as it lives. A process is told from an
// earlier one with its id by the inode number of its folder, which the listing gives at no cost and which
// the kernel makes anew for every process (its start time would tell the same, but reading it costs more
// than the name it saves). The set may have changed when loadavg's count of threads or the last id the
// kernel gave differs from the last listing's (any process or thread made or ended changes one of them);
// while neither does, the names due are read from the folders of the processes listed last, without a
// listing. Without a loadavg (a laid-out tree) every snapshot lists. One caller at a time.
class ProcProcessTable : public ProcessTable {
public:
    static constexpr std::int64_t kNameLifetimeNs = 2'000'000'000;
    static constexpr std::int64_t kNameLifetimeMaxNs = 32'000'000'000;

    explicit ProcProcessTable(std::string procRoot = "/proc");
    std::vector<ProcessEntry> Snapshot() override;

protected:
    // The program name of the process in that folder of procRoot (the file name of its exe, else its short
    // name); empty when it has ended. Tests count the reads here.
    virtual std::string ReadName(int procFolder, const std::string& pidName);

private:
    struct Seen {
        std::uint64_t inode = 0;
        std::string name;
        std::int64_t dueNs = 0;       // steady clock: when the name is read again
        std::int64_t lifetimeNs = 0;  // how long the name read last holds
        bool lasting = false;         // a kernel thread: its name is never read again
        bool listed = false;          // in the listing being made
    };
    // Reads the name of the process in that folder of procRoot, a new one's or a known one's again, and when
    // it is due next; false when the process has ended.
    bool ReadDue(int procFolder, const char* pidName, Seen& process, bool known, std::int64_t now);
    // The names due of the processes listed last, read where they are; false when one of them has ended.
    bool ReadDueNames(std::int64_t now);
    // procRoot, kept open from the first snapshot on; rewound to be listed again. Null when it cannot be opened.
    DIR* Folder(bool rewind);
    // loadavg's counters of threads and of the last id given (kept open); empty when it cannot be read.
    std::string TaskCounters();

    std::string procRoot_;
    std::unique_ptr<DIR, int (*)(DIR*)> folder_{nullptr, ::closedir};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> loadavg_{nullptr, std::fclose};
    std::unordered_map<std::int32_t, Seen> seen_;
    std::string counters_;        // loadavg's counters at the last listing
    std::int64_t nextDueNs_ = 0;  // the earliest name due of the last listing
    std::vector<ProcessEntry> listed_;
};

// Whether a program file name names the program wanted: compared without regard to case (ASCII) and
// with a trailing ".exe" on either side ignored, so "Shell.EXE" matches "shell" and "shell.exe".
bool SameProgramName(const std::string& wanted, const std::string& name);

// The first process of the snapshot whose name matches (SameProgramName), or nullptr.
const ProcessEntry* FindProgram(const std::vector<ProcessEntry>& snapshot, const std::string& wanted);

// The kernel's start time of a process (clock ticks since boot), which tells a process apart from a
// later one that reuses its id; 0 when there is no such process. A zombie counts as gone.
std::uint64_t ProcessStartTime(std::int32_t pid);

}  // namespace plat
