// What /proc/PID/status tells of a process: the accounts it runs as and whether a debugger traces it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace plat {

struct ProcessStatus {
    std::array<std::uint32_t, 4> uids{};  // real, effective, saved, file system
    bool traced = false;                  // some thread of it has a tracer (TracerPid not 0)
};

// The "Uid:" and "TracerPid:" lines of a status text; false when either is missing or does not parse.
bool ParseProcessStatus(const std::string& text, ProcessStatus& status);

// The status of process pid, traced when any of its threads (procRoot/PID/task/*/status) is; false when
// it cannot be read (the process has ended, or is not ours to inspect).
bool ReadProcessStatus(std::int32_t pid, ProcessStatus& status, const std::string& procRoot = "/proc");

}  // namespace plat
