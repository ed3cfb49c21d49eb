// The IPv4 TCP sockets of the calling process's network namespace as the kernel lists them in
// /proc/net/tcp: both addresses, the state, the account that created each socket and its inode. It tells
// which account holds the other end of a loopback connection, which the socket itself cannot say for TCP.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Sockets.h"

namespace plat {

struct TcpSocketEntry {
    InetAddress local, remote;
    int state = 0;  // the kernel's TCP state: 1 established, 10 listening ...
    uid_t uid = 0;
    std::uint64_t inode = 0;
};

// The entries of the table's text; lines that cannot be read are skipped.
std::vector<TcpSocketEntry> ParseTcpTable(const std::string& text);
// Reads the table; false with a reason when it cannot be read.
bool ReadTcpTable(std::vector<TcpSocketEntry>& entries, std::string& error,
                  const std::string& path = "/proc/net/tcp");

// The account owning the socket whose local address is `local` and which is connected to `remote`; nothing
// when there is no such socket (or the table cannot be read). For the peer of an accepted connection, pass
// the peer's address as `local` and the accepted socket's own address as `remote`.
std::optional<uid_t> TcpSocketOwner(const InetAddress& local, const InetAddress& remote,
                                    const std::string& path = "/proc/net/tcp");

}  // namespace plat
