// A program that the platform tests start as a real process.
//   platform_child argv <report file> [arguments...]
//       writes its arguments and how it was started (session, standard streams, descriptors, priority)
//   platform_child service <machine root> <name> <tick ms> [ignore-term]
//       runs as a service under the host of its environment until asked to stop
//   platform_child listen <port>
//       listens on 127.0.0.1:<port>, accepts connections and keeps them open, answering nothing, until
//       killed; prints "listening" once the socket listens, and "accepted <port>" with the peer's port for
//       each connection it takes
//   platform_child orphan <seconds>
//       starts /bin/sleep <seconds> in a session of its own, prints its process id and ends, leaving it
//       without its parent
//   platform_child as <uid> <program> [arguments...]
//       runs the program as that account (its group the number alike, no supplementary groups)
//   platform_child memory <pid> <text>
//       reads the readable mappings of the process (those under 4 GiB: a sanitizer's shadow is not read)
//       through /proc/<pid>/mem, as a debugger of the same account would, and prints "copies <n>" with
//       how often the text occurs there, or "refused <errno>" when the memory cannot be opened
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ProcessSpawner.h"
#include "platform/ServiceHost.h"
#include "platform/ServiceLoop.h"
#include "platform/TextEscape.h"

namespace {

bool IsDevNull(int fd)
{
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev && S_ISCHR(a.st_mode);
}

std::string OpenDescriptors()
{
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return "?";
    while (dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        int fd = std::atoi(d->d_name);
        if (fd == ::dirfd(dir)) continue;
        list += (list.empty() ? "" : ",") + std::string(d->d_name);
    }
    ::closedir(dir);
    return list;
}

int ReportArguments(int argc, char** argv)
{
    const std::string inherited = OpenDescriptors();  // before the report file adds one
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    for (int i = 3; i < argc; ++i) out << "arg=" << plat::EscapeText(argv[i]) << "\n";
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, 0);
    const char* root = std::getenv("VUQ_ROOT");
    out << "session=" << (::getsid(0) == ::getpid() ? 1 : 0) << "\n"
        << "stdin-null=" << IsDevNull(0) << "\nstdout-null=" << IsDevNull(1) << "\nstderr-null=" << IsDevNull(2) << "\n"
        << "fds=" << inherited << "\n"
        << "nice=" << nice << "\n"
        << "root=" << (root ? root : "(unset)") << "\n";
    return out ? 0 : 1;
}

int RunService(int argc, char** argv)
{
    if (argc < 5) return 2;
    std::string error;
    auto host = plat::OpenServiceHost(argv[2], argv[3], error);
    if (!host) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 3;
    }
    plat::ServiceLoop loop;
    if (argc > 5 && std::strcmp(argv[5], "ignore-term") == 0) ::signal(SIGTERM, SIG_IGN);
    host->ReportRunning("started");
    int ticks = 0;
    loop.Run(std::atoi(argv[4]), [&] { host->ReportStatus("tick " + std::to_string(++ticks)); });
    host->ReportStopping();
    host->ReportStopped();
    return 0;
}

int Listen(const char* portText)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::atoi(portText)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) return 3;
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {  // kept open, never read
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::accept4(s, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC) < 0) continue;
        std::printf("accepted %u\n", static_cast<unsigned>(ntohs(peer.sin_port)));
        std::fflush(stdout);
    }
}

int RunAs(char** argv)
{
    const auto id = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
        std::perror("platform_child as");
        return 4;
    }
    ::execv(argv[3], argv + 3);
    std::perror("platform_child as");
    return 5;
}

int CountInMemory(const char* pid, const std::string& text)
{
    if (text.empty()) return 2;
    const std::string folder = std::string("/proc/") + pid;
    const int mem = ::open((folder + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) {
        std::printf("refused %d\n", errno);
        return 0;
    }
    std::ifstream maps(folder + "/maps");
    std::size_t copies = 0;
    std::vector<char> block;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions;
        fields >> range >> permissions;
        const std::size_t dash = range.find('-');
        if (dash == std::string::npos || permissions.empty() || permissions[0] != 'r') continue;
        const std::uint64_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (end - start >= (std::uint64_t{4} << 30)) continue;
        // Blocks that overlap by the text's length less one: a copy across two blocks is whole in the second
        // alone.
        constexpr std::uint64_t kBlock = 1 << 20;
        for (std::uint64_t at = start; at < end;) {
            const std::uint64_t size = std::min(kBlock, end - at);
            block.resize(size);
            const ssize_t n = ::pread(mem, block.data(), size, static_cast<off_t>(at));
            if (n <= 0) break;
            const std::string_view seen(block.data(), static_cast<std::size_t>(n));
            for (std::size_t found = seen.find(text); found != std::string_view::npos;
                 found = seen.find(text, found + 1))
                ++copies;
            if (static_cast<std::uint64_t>(n) < size || at + size >= end) break;
            at += size - (text.size() - 1);
        }
    }
    ::close(mem);
    std::printf("copies %zu\n", copies);
    return 0;
}

int Orphan(const char* seconds)
{
    plat::SpawnOptions options;
    options.hidden = true;
    const plat::SpawnResult started = plat::PosixSpawner().Spawn({"/bin/sleep", seconds}, options);
    if (!started.Ok()) return 3;
    std::printf("%d\n", static_cast<int>(started.pid));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "argv") == 0) return ReportArguments(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "service") == 0) return RunService(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "listen") == 0) return Listen(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "orphan") == 0) return Orphan(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "as") == 0) return RunAs(argv);
    if (argc == 4 && std::strcmp(argv[1], "memory") == 0) return CountInMemory(argv[2], argv[3]);
    return 2;
}
