#include "NotifyListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

NotifyListener::NotifyListener(const std::string& address) : address_(address)
{
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (address.empty() || address.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, address.data(), address.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    if (address[0] == '@')
        addr.sun_path[0] = '\0';
    else
        len += 1;
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0;
}

NotifyListener::~NotifyListener() { ::close(fd_); }

std::string NotifyListener::Next(int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return "(none)";
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n < 0 ? "(error)" : std::string(buffer, static_cast<std::size_t>(n));
}

std::string NotifyListener::UniqueAbstractName() { return "@vuq-test-notify-" + std::to_string(::getpid()); }
