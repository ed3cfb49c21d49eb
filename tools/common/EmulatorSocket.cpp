#include "tools/common/EmulatorSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

void CloseFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

XEmulatorSocket::~XEmulatorSocket() { Close(); }

bool XEmulatorSocket::Listen(const std::string& address, std::uint16_t port, std::string& why)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        why = "not an IPv4 address: " + address;
        return false;
    }
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    if (FListener < 0 || ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListener, SOMAXCONN) != 0) {
        why = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        CloseFd(FListener);
        return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    if (::pipe2(FStopPipe, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        CloseFd(FListener);
        return false;
    }
    return true;
}

void XEmulatorSocket::SignalStop()
{
    if (FStopping.exchange(true) || FStopPipe[1] < 0) return;
    const char byte = 0;
    [[maybe_unused]] ssize_t n = ::write(FStopPipe[1], &byte, 1);
}

void XEmulatorSocket::Close()
{
    CloseFd(FListener);
    CloseFd(FStopPipe[0]);
    CloseFd(FStopPipe[1]);
}

bool XEmulatorSocket::WaitFor(int fd, short events, int ms) const
{
    pollfd p[2] = {{FStopPipe[0], POLLIN, 0}, {fd, events, 0}};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        int wait = -1;
        if (ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                                    std::chrono::steady_clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        const int r = ::poll(p, fd >= 0 ? 2 : 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || p[0].revents || FStopping.load()) return false;
        if (r > 0 || wait == 0) return true;
    }
}

int XEmulatorSocket::AcceptNext()
{
    for (;;) {
        if (!WaitFor(FListener, POLLIN, -1)) return -1;
        const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) return fd;
    }
}

bool XEmulatorSocket::WaitReadable(int fd) const { return WaitFor(fd, POLLIN, -1); }

bool XEmulatorSocket::WriteAll(int fd, std::string_view bytes) const
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (!WaitFor(fd, POLLOUT, -1)) return false;
    }
    return true;
}

bool XEmulatorSocket::Pause(int ms) const { return WaitFor(-1, 0, ms); }
