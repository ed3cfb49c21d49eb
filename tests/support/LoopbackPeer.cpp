#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>

namespace {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

LoopbackPeer::LoopbackPeer(Script script, std::uint16_t port) : script_(std::move(script))
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Loopback(port);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0) {
        close(listener_);
        listener_ = -1;
        return;
    }
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;
    thread_ = std::thread([this] { Run(); });
}

LoopbackPeer::~LoopbackPeer()
{
    if (thread_.joinable()) {
        char c = 0;
        (void)!write(stopPipe_[1], &c, 1);
        thread_.join();
    }
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
        if (fd >= 0) close(fd);
    }
}

void LoopbackPeer::Run()
{
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        script_(fd);
        close(fd);
    }
}

std::string LoopbackPeer::ReadExactly(int fd, std::size_t n)
{
    std::string out;
    while (out.size() < n) {
        char buf[4096];
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

std::string LoopbackPeer::ReadSome(int fd)
{
    char buf[65536];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 ? std::string(buf, static_cast<std::size_t>(r)) : std::string();
    }
}

std::string LoopbackPeer::ReadToEnd(int fd)
{
    std::string out;
    for (std::string part; !(part = ReadSome(fd)).empty();) out += part;
    return out;
}

bool LoopbackPeer::WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

LoopbackPeer::Script EchoRequestScript(std::vector<std::string>* received, std::mutex* lock)
{
    return [received, lock](int fd) {
        std::string request = LoopbackPeer::ReadExactly(fd, 49);
        if (received) {
            std::lock_guard<std::mutex> g(*lock);
            received->push_back(request);
        }
        LoopbackPeer::WriteAll(fd, request);
    };
}

std::uint16_t FreeLoopbackPort()
{
    // The kernel may hand out a port again as soon as it is closed, and a test that takes several ports at once
    // needs them apart: a port among the last ones this process was given is drawn again.
    static std::mutex lock;
    static std::deque<std::uint16_t> recent;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        std::uint16_t port = 0;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            socklen_t len = sizeof a;
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
            port = ntohs(a.sin_port);
        }
        close(s);
        if (port == 0) return 0;
        std::lock_guard<std::mutex> g(lock);
        if (std::find(recent.begin(), recent.end(), port) != recent.end()) continue;
        recent.push_back(port);
        if (recent.size() > 64) recent.pop_front();
        return port;
    }
    return 0;
}

int ConnectLoopback(std::uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}
