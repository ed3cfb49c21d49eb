// A reference measured in a child process of this program, in turn with the suite's own code. The child is
// this program again with one more environment entry (for example "OPENSSL_ia32cap=:~0x20000000", which
// libcrypto reads when it loads and which turns some of its processor-specific paths off). The parent names
// an operation of the child's table, an argument and a count; the child runs the operation that many times
// and answers with the seconds of one run. So the parent can measure its own code and the child's batch by
// batch, one after the other (RunPairedTimes in BenchPercentile.h), and both meet the same state of the
// machine, which a child that runs all its rounds at another moment does not.
//
// A program with such children calls ServeReferences first thing in main when IsReferenceChild(), and
// HoldToOneProcessor before it starts any, so that the two sides' turns run on the same processor too.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace vuqbench {

// Runs an operation count times on arg; the seconds of one run, negative when it failed.
using ReferenceOperation = std::function<double(long arg, int count)>;
using ReferenceTable = std::map<std::string, ReferenceOperation>;

constexpr const char* kReferenceChildVariable = "VUQ_BENCH_REFERENCE_CHILD";

inline bool IsReferenceChild() { return std::getenv(kReferenceChildVariable) != nullptr; }

// The child's side: answers "name arg count" lines from standard input until it ends.
inline int ServeReferences(const ReferenceTable& table)
{
    char name[64];
    long arg = 0;
    int count = 0;
    while (std::scanf("%63s %ld %d", name, &arg, &count) == 3) {
        const auto op = table.find(name);
        std::printf("%.9e\n", op == table.end() || count < 1 ? -1.0 : op->second(arg, count));
        std::fflush(stdout);
    }
    return 0;
}

// The seconds of one of count runs of f.
template <class F>
double SecondsPerRun(int count, F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
}

// Starts this program again with the given arguments and the environment entries added to this one's, its
// standard input and output on the given descriptors (-1: this one's); the child's pid, or -1.
inline pid_t SpawnSelf(const std::vector<std::string>& args, const std::vector<std::string>& added, int in, int out)
{
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.push_back(*e);
    envText.insert(envText.end(), added.begin(), added.end());
    std::vector<char*> envp, argv;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = args;
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The parent's side: one child, started at construction and ended when this ends.
class ReferenceChild {
public:
    explicit ReferenceChild(const std::string& env)
    {
        int down[2], up[2];
        if (pipe2(down, O_CLOEXEC) != 0) return;
        if (pipe2(up, O_CLOEXEC) != 0) {
            close(down[0]);
            close(down[1]);
            return;
        }
        pid_ = SpawnSelf({"reference-child"}, {env, std::string(kReferenceChildVariable) + "=1"}, down[0], up[1]);
        close(down[0]);
        close(up[1]);
        to_ = fdopen(down[1], "w");
        from_ = fdopen(up[0], "r");
    }
    ~ReferenceChild()
    {
        if (to_) std::fclose(to_);  // the child's input ends, and so does the child
        if (from_) std::fclose(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    ReferenceChild(const ReferenceChild&) = delete;
    ReferenceChild& operator=(const ReferenceChild&) = delete;

    // The seconds of one of count runs of the child's operation name on arg; negative when it failed.
    double Run(const char* name, long arg, int count)
    {
        if (pid_ < 0 || !to_ || !from_) return -1;
        std::fprintf(to_, "%s %ld %d\n", name, arg, count);
        std::fflush(to_);
        double seconds = -1;
        return std::fscanf(from_, "%lf", &seconds) == 1 ? seconds : -1;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// Keeps this process, and the children it starts from now on, on the processor it runs on now.
inline void HoldToOneProcessor()
{
    const int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

}  // namespace vuqbench
