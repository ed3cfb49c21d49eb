#include "platform/FatalSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/FolderHandle.h"

namespace plat {
namespace {

int gStderrFd = -1;
int gFileFd = -1;
char gLine[256];
std::size_t gLineSize = 0;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

extern "C" void OnFatalSignal(int signo)
{
    for (int fd : {gStderrFd, gFileFd}) {
        if (fd < 0) continue;
        ssize_t ignored = ::write(fd, gLine, gLineSize);
        (void)ignored;
    }
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(signo, &sa, nullptr);
    ::raise(signo);
}

void UseFatalSignalFile(int fd)
{
    if (fd < 0) return;
    const int old = gFileFd;
    gFileFd = fd;
    if (old >= 0) ::close(old);
}

}  // namespace

void InstallFatalSignalReport(const std::string& line)
{
    gLineSize = std::min(line.size(), sizeof gLine - 1);
    std::memcpy(gLine, line.data(), gLineSize);
    if (gStderrFd < 0) gStderrFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    ::sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NODEFER;
    for (int signo : kFatalSignals) ::sigaction(signo, &sa, nullptr);
}

void OpenFatalSignalFile(const std::string& path)
{
    UseFatalSignalFile(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640));
}

void OpenFatalSignalFile(const FolderHandle& folder, const std::string& name)
{
    UseFatalSignalFile(folder.OpenFile(name, O_WRONLY | O_APPEND | O_CREAT, 0640));
}

}  // namespace plat
