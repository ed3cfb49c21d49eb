#include "platform/UnixDatagram.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace plat {

bool UnixDatagramSender::Open(const std::string& address, std::string& error, bool nonBlocking)
{
    if (address.size() < 2 || (address[0] != '/' && address[0] != '@')) {
        error = "unsupported socket address: " + address;
        return false;
    }
    if (address.size() >= sizeof(addr_.sun_path)) {
        error = "socket address too long: " + address;
        return false;
    }
    addr_.sun_family = AF_UNIX;
    std::memcpy(addr_.sun_path, address.data(), address.size());
    if (address[0] == '@') addr_.sun_path[0] = '\0';  // an abstract name: no file behind it
    addrLen_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (address[0] == '/' ? 1 : 0));
    fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
    if (!fd_) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool UnixDatagramSender::Send(const std::string& message, std::string& error)
{
    for (;;) {
        const ssize_t n = ::sendto(fd_.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&addr_), addrLen_);
        if (n == static_cast<ssize_t>(message.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        error = n < 0 ? std::strerror(errno) : "short send";
        return false;
    }
}

}  // namespace plat
