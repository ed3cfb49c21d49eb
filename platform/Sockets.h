// IPv4 sockets with the behaviour the suite's socket code expects: every socket non-blocking and
// close-on-exec, sends without SIGPIPE, SO_REUSEADDR on TCP sockets before bind, and errors as the
// Windows Sockets codes (10035 would block, 10061 refused ...) kept per thread in LastSocketError.
// Host names are resolved by a replaceable resolver, so tests never reach DNS.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/SocketErrors.h"

namespace plat {

using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;

// An IPv4 address and port in host byte order.
struct InetAddress {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
};
// Dotted text of an address ("127.0.0.1").
std::string AddressText(std::uint32_t ip);
// Reads a dotted address; false for anything else.
bool ParseAddress(const std::string& text, std::uint32_t& ip);
constexpr std::uint32_t kLoopback = 0x7F000001;

enum class SocketKind { Tcp, Udp };
enum class ShutdownHow { Receive, Send, Both };

// All calls return kNoSocket / false / -1 on failure, with LastSocketError set.
// Sockets are non-blocking, except one made blocking for ConnectBlocking (AsyncSelect makes it non-blocking).
SocketHandle CreateSocket(SocketKind kind, bool blocking = false);
// Drops the socket's registration and queued socket messages, then closes it.
bool CloseSocket(SocketHandle socket);
bool Bind(SocketHandle socket, const InetAddress& address);
bool Listen(SocketHandle socket, int backlog);
// The largest backlog a listener may ask for (the system takes the smaller of it and its own limit).
constexpr int kLargestBacklog = 4096;
SocketHandle Accept(SocketHandle listener, InetAddress* peer);
// Connects, waiting until connected, refused (10061), timeoutMs passed (10060; negative: no limit) or
// the cancel event is set (10004).
bool Connect(SocketHandle socket, const InetAddress& address, std::int32_t timeoutMs, const Event* cancel = nullptr);
// Connects a blocking socket within the call, as a peer on this machine does without waiting: refused
// (10061), or no connection within timeoutMs (10060; 0 or negative: no limit, the system's own).
bool ConnectBlocking(SocketHandle socket, const InetAddress& address, std::int32_t timeoutMs);
// One send call: the bytes accepted, or -1 (10035 when it would block, which re-arms kFdWrite).
int Send(SocketHandle socket, const void* data, int length);
// Sends until every byte is out, waiting while the socket is full, until timeoutMs passes (10060) or the
// cancel event is set (10004). sent receives the number of bytes sent either way.
bool SendAll(SocketHandle socket, const void* data, int length, std::int32_t timeoutMs, const Event* cancel = nullptr,
             int* sent = nullptr);
// One receive call: bytes read, 0 at the peer's orderly end, -1 on failure. Re-arms kFdRead.
int Recv(SocketHandle socket, void* buffer, int length);
int SendTo(SocketHandle socket, const void* data, int length, const InetAddress& to);
int RecvFrom(SocketHandle socket, void* buffer, int length, InetAddress* from);
bool Shutdown(SocketHandle socket, ShutdownHow how);
bool SetBroadcast(SocketHandle socket, bool on);
bool LocalAddress(SocketHandle socket, InetAddress& address);
bool PeerAddress(SocketHandle socket, InetAddress& address);
// Waits until the socket is readable (for a listener: a connection waits). Timeout and Cancelled set
// no error.
WaitResult WaitReadable(SocketHandle socket, std::int32_t timeoutMs, const Event* cancel = nullptr);

// What the sockets start-up reports.
struct SocketsInfo {
    std::uint16_t version = 0;      // as asked for: 0x0101 or 0x0202 (minor in the high byte)
    std::uint16_t highVersion = 0;  // 0x0202
    std::string description;
    std::string systemStatus;
};
// Checks (once a socket could be made, no more) that IPv4 sockets can be made; 0, or 10091 when the
// system has none.
std::int32_t SocketsStartup(std::uint16_t version, SocketsInfo& info);

// The local host name; empty when it cannot be read.
std::string HostName();
// Resolves a name to its IPv4 addresses in the resolver's order; 0 or a code 11001..11004.
std::int32_t ResolveHost(const std::string& name, std::vector<std::uint32_t>& addresses);

using HostResolver = std::function<std::int32_t(const std::string& name, std::vector<std::uint32_t>& addresses)>;
// Replaces the system resolver for the whole process (test code only; empty restores it).
void SetHostResolver(HostResolver resolver);

class ScopedHostResolver {
public:
    explicit ScopedHostResolver(HostResolver resolver) { SetHostResolver(std::move(resolver)); }
    ~ScopedHostResolver() { SetHostResolver(nullptr); }
    ScopedHostResolver(const ScopedHostResolver&) = delete;
    ScopedHostResolver& operator=(const ScopedHostResolver&) = delete;
};

}  // namespace plat
