// The running processes of the machine, read from /proc: each with its id and the file name of its
// program (the last part of /proc/PID/exe, or the kernel's short name where exe cannot be read).
#pragma once

#include <cstdint>
#include <string>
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
class ProcProcessTable : public ProcessTable {
public:
    explicit ProcProcessTable(std::string procRoot = "/proc");
    std::vector<ProcessEntry> Snapshot() override;

private:
    std::string procRoot_;
};

// A table that lists what the test put in it.
class FakeProcessTable : public ProcessTable {
public:
    std::vector<ProcessEntry> processes;
    std::vector<ProcessEntry> Snapshot() override { return processes; }
};

// Whether a program file name names the program wanted: compared without regard to case (ASCII) and
// with a trailing ".exe" on either side ignored, so "Explorer.EXE" matches "explorer" and "explorer.exe".
bool SameProgramName(const std::string& wanted, const std::string& name);

// The first process of the snapshot whose name matches (SameProgramName), or nullptr.
const ProcessEntry* FindProgram(const std::vector<ProcessEntry>& snapshot, const std::string& wanted);

// The kernel's start time of a process (clock ticks since boot), which tells a process apart from a
// later one that reuses its id; 0 when there is no such process. A zombie counts as gone.
std::uint64_t ProcessStartTime(std::int32_t pid);

}  // namespace plat
