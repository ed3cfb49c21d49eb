// One IPv4 socket of this network namespace looked up by its addresses, as the kernel's sock_diag
// (NETLINK_SOCK_DIAG, inet_diag_req_v2 without NLM_F_DUMP) answers for it: its state, owning account and
// inode. The kernel finds the socket in its hash tables, so a question costs the same however many sockets
// the machine has; nothing here reads /proc/net/tcp.
//
// What the kernel finds is the socket a packet from `from` to `to` would reach:
//  - TCP: the established (or half-open, or time-wait) socket whose local end is `to` and remote end is
//    `from`; where there is none, the socket listening at `to` (on its address, or on every address, an
//    IPv6 socket on every address included).
//  - UDP: the socket bound at `to` that would receive a datagram from `from` (a connected socket only where
//    it is connected to `from`).
// A half-open or time-wait socket has no file and no account: it reports inode 0 and account 0, so a peer
// counts only when its socket is established with a non-zero inode (LocalPeerAccount).
//
// Each call opens its own netlink socket, so any thread may call at any time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Sockets.h"

namespace plat {

// The kernel's TCP states as sock_diag and /proc/net/tcp give them.
constexpr int kTcpEstablished = 0x01;
constexpr int kTcpListen = 0x0A;

enum class DiagProtocol { Tcp, Udp };

struct DiagSocket {
    int state = 0;  // the kernel's TCP states (kTcpEstablished, kTcpListen ...); UDP: 7 unconnected, 1 connected
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;  // 0: the socket has no file (half-open, time-wait, or its file was closed)
};

// The one socket the kernel would hand a packet from `from` to `to`: TCP, an established socket with those
// ends, else the listener at `to`; UDP, the socket bound at `to`. nullopt when there is none or the kernel
// cannot be asked.
std::optional<DiagSocket> SocketReceiving(DiagProtocol protocol, const InetAddress& from, const InetAddress& to);

// The socket listening where a TCP connection to `at` arrives (on its address, or on every address);
// nullopt when none listens there or the kernel cannot be asked.
std::optional<DiagSocket> ListenerAt(const InetAddress& at);

// The account of a connection's far end as its socket shows it: nullopt, with why set, when there is no
// socket or it is not an established, open one (it has gone, is closing, or has no file).
std::optional<std::uint32_t> EstablishedAccount(const std::optional<DiagSocket>& socket, std::string& why);

// The account of the far end of a local TCP connection whose ends, seen from this side, are local and peer:
// the peer's socket is the one with peer as its own end and local as its remote (EstablishedAccount of it).
std::optional<std::uint32_t> LocalPeerAccount(const InetAddress& peer, const InetAddress& local, std::string& why);

}  // namespace plat
