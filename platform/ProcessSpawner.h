// Starting programs: always from an argument vector (never through a shell), without waiting for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct SpawnOptions {
    bool hidden = false;                   // standard input, output and error on /dev/null instead of the caller's
    bool newSession = true;                // the program leads a session of its own (setsid), detached from ours
    bool raisePriority = false;            // a higher scheduling priority, where the caller may grant it
    std::vector<std::string> environment;  // "NAME=value" entries set or replaced in the caller's environment
    std::string outputPath;  // when set: standard output and error appended to this file (made 0600), input null
    std::string inputPath;   // with outputPath: standard input read from this file (a FIFO, say) instead
};

struct SpawnResult {
    std::int32_t pid = -1;
    int error = 0;        // errno of the failure
    std::string message;  // the failure as a sentence
    bool Ok() const { return pid > 0; }
};

class ProcessSpawner {
public:
    virtual ~ProcessSpawner() = default;
    // argv[0] is the program file (used as given: no search along PATH). Only standard input, output and
    // error reach the program; every other descriptor of the caller stays behind. Signals start with their
    // default actions and none blocked.
    virtual SpawnResult Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) = 0;
};

// The Linux backend (posix_spawn).
class PosixSpawner : public ProcessSpawner {
public:
    SpawnResult Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) override;
};

// Runs a program to its end (hidden input and error, output collected), waiting at most timeoutMs
// before killing it. Returns its exit code, or -1 with a reason in error when it could not be started,
// was killed by a signal or ran too long.
int RunAndCollect(const std::vector<std::string>& argv, std::string& output, int timeoutMs, std::string& error);

}  // namespace plat
