// The IPv4 TCP sockets of the network namespace as the kernel lists them in /proc/net/tcp, and which
// processes hold a socket (the "socket:[inode]" links of /proc/PID/fd). A local peer on a TCP socket has no
// SO_PEERCRED, so this is how a program learns who is on the other end of a loopback connection: the
// socket's owning user (the table's uid column) or the processes that hold its listener.
//
// Reading another user's /proc/PID/fd or /proc/PID/exe needs the rights to trace that process (root, or
// the same user); a process whose entries cannot be read counts as not holding the socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SocketDiag.h"
#include "platform/Sockets.h"

namespace plat {

struct TcpTableEntry {
    InetAddress local, remote;  // host byte order
    int state = 0;
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;  // 0: the socket has no file yet (a connection not accepted)
};

// The entries of a /proc/net/tcp text; the heading line and lines that do not parse are skipped.
std::vector<TcpTableEntry> ParseTcpTable(const std::string& text);
// The entries of procRoot/net/tcp (empty when it cannot be read).
std::vector<TcpTableEntry> ReadTcpTable(const std::string& procRoot = "/proc");
// The entries of procRoot/net/tcp6 that an IPv4 peer reaches (on the wildcard or an IPv4-mapped address),
// with their IPv4 addresses.
std::vector<TcpTableEntry> ReadTcp6Table(const std::string& procRoot = "/proc");

// The inodes of the sockets process pid has open (empty when its descriptors cannot be read).
std::vector<std::uint64_t> SocketInodesOf(std::int32_t pid, const std::string& procRoot = "/proc");

// The processes running the program file at programPath: their /proc/PID/exe is that very file (same
// device and inode, so a link or another path to it counts, a replaced file does not). Ascending ids.
std::vector<std::int32_t> ProcessesRunning(const std::string& programPath, const std::string& procRoot = "/proc");

// Who may hold a listener: processes running programPath (their /proc/PID/exe is that file), each of
// whose accounts (real, effective, saved, file system) is one of accounts, and none of whose threads is
// traced; the listening socket itself must belong to one of the accounts too.
struct ListenerRule {
    std::string programPath;
    std::vector<std::uint32_t> accounts;
};

enum class ListenerCheck {
    NoListener,  // nothing listens where a connection to the address would arrive
    Allowed,     // every such listener is held, and only held, by processes the rule allows
    Refused,     // some listener is not
};

// The listener a connection to address arrives at, as the kernel finds it (sock_diag: one look-up, however
// many sockets the machine has): a socket listening on its port at that address or at every address, an IPv6
// one on every address included. Empty when none listens there.
std::vector<TcpTableEntry> ListenersAt(const InetAddress& address);
// The listeners of procRoot/net/tcp and tcp6 on address's port at that address or at every address (a table
// read whole; for laid-out /proc trees).
std::vector<TcpTableEntry> ListenersInTable(const InetAddress& address, const std::string& procRoot);

// The listeners found for address, judged by the rule, their holders looked up below procRoot. When not
// Allowed, why says what was found instead.
ListenerCheck CheckListeners(const std::vector<TcpTableEntry>& listeners, const InetAddress& address,
                             const ListenerRule& rule, std::string& why, const std::string& procRoot = "/proc");
// What listens where a connection to address arrives on this machine (ListenersAt), judged by the rule.
ListenerCheck CheckListener(const InetAddress& address, const ListenerRule& rule, std::string& why);

}  // namespace plat
