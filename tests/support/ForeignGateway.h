// The gateway emulator vuq-gateway run as another account of this machine (the caller must be root), on
// 127.0.0.1 at the port, with keys of its own and, where asked, answering discovery probes on the loopback
// broadcast address with itself: an impostor of the store's gateway. Ended with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/TempDir.h"

class ForeignGateway {
public:
    ForeignGateway(std::uint32_t account, std::uint16_t port, bool discovery);
    ~ForeignGateway();
    ForeignGateway(const ForeignGateway&) = delete;
    ForeignGateway& operator=(const ForeignGateway&) = delete;

    // Waits until it listens; false when it does not within 30 s.
    bool Listening();
    // What it printed so far (a line for each probe and each request it took).
    std::string Output() const;

private:
    TempDir output_;
    pid_t pid_ = -1;
};
