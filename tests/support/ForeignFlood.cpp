#include "support/ForeignFlood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

ForeignFlood::ForeignFlood(std::uint16_t port, unsigned account, std::size_t padding, std::string bytes)
{
    int told[2];
    if (::pipe(told) != 0) return;
    // The limit is raised while still root, so the account may hold the padding.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t wanted = static_cast<rlim_t>(padding) + 256;
    if (limit.rlim_max < wanted) limit.rlim_max = wanted;
    if (limit.rlim_cur < wanted) limit.rlim_cur = limit.rlim_max;
    child_ = ::fork();
    if (child_ == 0) {
        ::close(told[0]);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        if (::setgid(account) != 0 || ::setuid(account) != 0) ::_exit(3);
        sockaddr_in pad{};
        pad.sin_family = AF_INET;
        pad.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2);
        std::size_t held = 0;
        for (; held < padding; ++held) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&pad), sizeof pad) != 0 || ::listen(fd, 1) != 0) break;
        }
        if (::write(told[1], &held, sizeof held) != sizeof held) ::_exit(4);
        ::close(told[1]);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (;;) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) continue;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && !bytes.empty())
                (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }
    ::close(told[1]);
    if (child_ > 0 && ::read(told[0], &padding_, sizeof padding_) == sizeof padding_) running_ = true;
    ::close(told[0]);
}

ForeignFlood::~ForeignFlood()
{
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
}
