// Datagrams to a unix socket named by a path (or "@name", an abstract name), as the service manager's
// notify socket and the journal take them: one sendto per message.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "platform/UniqueFd.h"

namespace plat {

class UnixDatagramSender {
public:
    UnixDatagramSender() = default;
    UnixDatagramSender(const UnixDatagramSender&) = delete;
    UnixDatagramSender& operator=(const UnixDatagramSender&) = delete;

    // Makes the socket for the address; false with the reason when the address is unusable. nonBlocking: a
    // send to a reader that is behind fails at once instead of waiting for it.
    bool Open(const std::string& address, std::string& error, bool nonBlocking = false);
    // One datagram; false with the reason when it was not taken whole (no reader, too large, ...).
    bool Send(const std::string& message, std::string& error);

private:
    UniqueFd fd_;
    sockaddr_un addr_{};
    socklen_t addrLen_ = 0;
};

}  // namespace plat
