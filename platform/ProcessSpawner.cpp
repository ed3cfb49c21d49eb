#include "platform/ProcessSpawner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Thread.h"

extern char** environ;

namespace plat {

namespace {

// The nice value of a program started with raised priority (the "high" class of a desktop system).
const int kRaisedNice = -10;

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const std::string& change : changes) {
        std::string prefix = change.substr(0, change.find('=') + 1);
        bool replaced = false;
        for (std::string& entry : env) {
            if (entry.compare(0, prefix.size(), prefix) == 0) {
                entry = change;
                replaced = true;
                break;
            }
        }
        if (!replaced) env.push_back(change);
    }
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

SpawnResult Failure(int error, const std::string& what)
{
    SpawnResult r;
    r.error = error;
    r.message = what + ": " + std::strerror(error);
    return r;
}

// Starts argv with the options; outputFd, when not -1, becomes the program's standard output.
SpawnResult SpawnWith(const std::vector<std::string>& argv, const SpawnOptions& options, int outputFd)
{
    if (argv.empty() || argv[0].empty()) return Failure(EINVAL, "no program to start");
    for (const std::string& a : argv)
        if (a.find('\0') != std::string::npos) return Failure(EINVAL, "an argument holds a NUL byte");
    for (const std::string& e : options.environment)
        if (e.find('=') == std::string::npos || e.find('\0') != std::string::npos)
            return Failure(EINVAL, "a malformed environment entry");

    std::vector<std::string> args = argv;
    std::vector<std::string> env = MergedEnvironment(options.environment);
    std::vector<char*> argp = Pointers(args), envp = Pointers(env);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);

    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s :
         {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    if (!options.outputPath.empty()) {
        const char* input = options.inputPath.empty() ? "/dev/null" : options.inputPath.c_str();
        posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, options.outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else if (options.hidden || outputFd >= 0) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (outputFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // A program inherits the nice value of the thread that starts it, so the thread takes the raised one
    // for the spawn and then its own again: the program runs at it from its first instruction. Not every
    // caller may raise a priority; a refusal leaves the program at the normal one.
    const id_t self = static_cast<id_t>(CurrentThreadId());
    errno = 0;
    const int ownNice = ::getpriority(PRIO_PROCESS, self);
    const bool raised = options.raisePriority && errno == 0 && ::setpriority(PRIO_PROCESS, self, kRaisedNice) == 0;
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argp.data(), envp.data());
    if (raised) (void)::setpriority(PRIO_PROCESS, self, ownNice);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Failure(rc, "cannot start " + argv[0]);

    SpawnResult r;
    r.pid = pid;
    return r;
}

int WaitExit(pid_t pid, std::string& error)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        error = std::string("cannot wait for the program: ") + std::strerror(errno);
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    error = "the program ended by signal " + std::to_string(WTERMSIG(status));
    return -1;
}

}  // namespace

SpawnResult PosixSpawner::Spawn(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    return SpawnWith(argv, options, -1);
}

int RunAndCollect(const std::vector<std::string>& argv, std::string& output, int timeoutMs, std::string& error)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return -1;
    }
    SpawnOptions options;
    options.newSession = false;
    SpawnResult started = SpawnWith(argv, options, fds[1]);
    ::close(fds[1]);
    if (!started.Ok()) {
        ::close(fds[0]);
        error = started.message;
        return -1;
    }
    output.clear();
    const std::int64_t deadline = CurrentClock().SteadyNs() + static_cast<std::int64_t>(timeoutMs) * 1000000;
    bool timedOut = false;
    for (;;) {
        std::int64_t left = (deadline - CurrentClock().SteadyNs()) / 1000000;
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left > 100 ? 100 : left));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        char buffer[4096];
        ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    if (timedOut) {
        ::kill(started.pid, SIGKILL);
        std::string ignored;
        WaitExit(started.pid, ignored);
        error = argv[0] + " did not end within " + std::to_string(timeoutMs) + " ms";
        return -1;
    }
    return WaitExit(started.pid, error);
}

}  // namespace plat
