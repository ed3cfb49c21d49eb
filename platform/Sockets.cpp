#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Messages.h"

namespace plat {

namespace {

// Records errno as the thread's socket error; returns the value given, for "return Fail(-1)".
template <typename T>
T Fail(T value)
{
    SetLastSocketError(SocketErrorFromErrno(errno));
    return value;
}

template <typename T>
T FailWith(std::int32_t code, T value)
{
    SetLastSocketError(code);
    return value;
}

sockaddr_in ToSockaddr(const InetAddress& a)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(a.ip);
    s.sin_port = htons(a.port);
    return s;
}

InetAddress FromSockaddr(const sockaddr_in& s) { return InetAddress{ntohl(s.sin_addr.s_addr), ntohs(s.sin_port)}; }

bool IsStream(SocketHandle socket)
{
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

std::int32_t SystemResolve(const std::string& name, std::vector<std::uint32_t>& addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    switch (rc) {
    case 0: break;
    case EAI_NONAME: return kWsaHostNotFound;
    case EAI_AGAIN: return kWsaTryAgain;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNoData;
#endif
    default: return kWsaNoRecovery;
    }
    for (addrinfo* p = list; p; p = p->ai_next) {
        std::uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
        if (std::find(addresses.begin(), addresses.end(), ip) == addresses.end()) addresses.push_back(ip);
    }
    freeaddrinfo(list);
    return 0;
}

std::mutex resolverLock;
HostResolver& InstalledResolver()
{
    static HostResolver* resolver = new HostResolver;
    return *resolver;
}

}  // namespace

std::string AddressText(std::uint32_t ip)
{
    char text[INET_ADDRSTRLEN];
    in_addr a{htonl(ip)};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool ParseAddress(const std::string& text, std::uint32_t& ip)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    ip = ntohl(a.s_addr);
    return true;
}

SocketHandle CreateSocket(SocketKind kind, bool blocking)
{
    int type = (kind == SocketKind::Tcp ? SOCK_STREAM : SOCK_DGRAM) | (blocking ? 0 : SOCK_NONBLOCK) | SOCK_CLOEXEC;
    int s = socket(AF_INET, type, 0);
    return s < 0 ? Fail(kNoSocket) : s;
}

bool CloseSocket(SocketHandle socket)
{
    detail::SocketClosing(socket);
    return close(socket) == 0 ? true : Fail(false);
}

bool Bind(SocketHandle socket, const InetAddress& address)
{
    if (IsStream(socket)) {
        int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in a = ToSockaddr(address);
    return bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? true : Fail(false);
}

bool Listen(SocketHandle socket, int backlog) { return listen(socket, backlog) == 0 ? true : Fail(false); }

SocketHandle Accept(SocketHandle listener, InetAddress* peer)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int s = accept4(listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) return Fail(kNoSocket);
    if (peer) *peer = FromSockaddr(a);
    return s;
}

bool Connect(SocketHandle socket, const InetAddress& address, std::int32_t timeoutMs, const Event* cancel)
{
    sockaddr_in a = ToSockaddr(address);
    if (connect(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    if (errno != EINPROGRESS) return Fail(false);
    short revents = 0;
    switch (WaitForDescriptor(socket, POLLOUT, timeoutMs, cancel, &revents)) {
    case WaitResult::Timeout: return FailWith(kWsaETimedOut, false);
    case WaitResult::Cancelled: return FailWith(kWsaEIntr, false);
    case WaitResult::Failed: return Fail(false);
    case WaitResult::Ready: break;
    }
    int e = 0;
    socklen_t len = sizeof e;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &e, &len) != 0) return Fail(false);
    return e == 0 ? true : FailWith(SocketErrorFromErrno(e), false);
}

bool ConnectBlocking(SocketHandle socket, const InetAddress& address, std::int32_t timeoutMs)
{
    // The send time-out bounds a blocking connect; connect then ends with EINPROGRESS.
    if (timeoutMs > 0) {
        const timeval bound{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        if (setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) return Fail(false);
    }
    sockaddr_in a = ToSockaddr(address);
    if (connect(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    return errno == EINPROGRESS ? FailWith(kWsaETimedOut, false) : Fail(false);
}

int Send(SocketHandle socket, const void* data, int length)
{
    ssize_t n = send(socket, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN) detail::SocketWouldBlock(socket);
    return Fail(-1);
}

bool SendAll(SocketHandle socket, const void* data, int length, std::int32_t timeoutMs, const Event* cancel, int* sent)
{
    const std::int64_t deadline = DeadlineAfterMs(timeoutMs);
    const char* p = static_cast<const char*>(data);
    int done = 0;
    bool ok = true;
    while (done < length) {
        int n = Send(socket, p + done, length - done);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0 || LastSocketError() != kWsaEWouldBlock) {
            ok = false;
            break;
        }
        std::int32_t left = -1;
        if (deadline != kNoDeadline) {
            std::int64_t ns = deadline - CurrentClock().SteadyNs();
            if (ns <= 0) {
                ok = FailWith(kWsaETimedOut, false);
                break;
            }
            left = static_cast<std::int32_t>(std::min<std::int64_t>((ns + 999999) / 1000000, INT_MAX));
        }
        WaitResult w = WaitForDescriptor(socket, POLLOUT, left, cancel);
        if (w == WaitResult::Cancelled) {
            ok = FailWith(kWsaEIntr, false);
            break;
        }
        if (w == WaitResult::Failed) {
            ok = Fail(false);
            break;
        }
        // Ready or the time-out: the next send, or the deadline check, decides.
    }
    if (sent) *sent = done;
    return ok;
}

int Recv(SocketHandle socket, void* buffer, int length)
{
    ssize_t n = recv(socket, buffer, static_cast<std::size_t>(length), 0);
    if (n >= 0) {
        detail::SocketReceived(socket, 0);
        return static_cast<int>(n);
    }
    int result = Fail(-1);
    detail::SocketReceived(socket, LastSocketError());
    return result;
}

int SendTo(SocketHandle socket, const void* data, int length, const InetAddress& to)
{
    sockaddr_in a = ToSockaddr(to);
    ssize_t n = sendto(socket, data, static_cast<std::size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a),
                       sizeof a);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN) detail::SocketWouldBlock(socket);
    return Fail(-1);
}

int RecvFrom(SocketHandle socket, void* buffer, int length, InetAddress* from)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n = recvfrom(socket, buffer, static_cast<std::size_t>(length), 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) {
        int result = Fail(-1);
        detail::SocketReceived(socket, LastSocketError());
        return result;
    }
    detail::SocketReceived(socket, 0);
    if (from) *from = FromSockaddr(a);
    return static_cast<int>(n);
}

bool Shutdown(SocketHandle socket, ShutdownHow how)
{
    int h = how == ShutdownHow::Receive ? SHUT_RD : how == ShutdownHow::Send ? SHUT_WR : SHUT_RDWR;
    return shutdown(socket, h) == 0 ? true : Fail(false);
}

bool SetBroadcast(SocketHandle socket, bool on)
{
    int v = on ? 1 : 0;
    return setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) == 0 ? true : Fail(false);
}

namespace {

bool ReadAddress(int (*call)(int, sockaddr*, socklen_t*), SocketHandle socket, InetAddress& address)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (call(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return Fail(false);
    address = FromSockaddr(a);
    return true;
}

}  // namespace

bool LocalAddress(SocketHandle socket, InetAddress& address) { return ReadAddress(getsockname, socket, address); }

bool PeerAddress(SocketHandle socket, InetAddress& address) { return ReadAddress(getpeername, socket, address); }

WaitResult WaitReadable(SocketHandle socket, std::int32_t timeoutMs, const Event* cancel)
{
    WaitResult r = WaitForDescriptor(socket, POLLIN, timeoutMs, cancel);
    if (r == WaitResult::Failed) SetLastSocketError(errno ? SocketErrorFromErrno(errno) : kWsaENotSock);
    return r;
}

std::int32_t SocketsStartup(std::uint16_t version, SocketsInfo& info)
{
    info.version = version;
    info.highVersion = 0x0202;
    info.description = "POSIX sockets";
    // Once a socket could be made the system has IPv4 for good, so later start-ups need not try again.
    static std::atomic<bool> seen{false};
    if (!seen.load(std::memory_order_relaxed)) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            info.systemStatus = "Not ready";
            return kWsaSysNotReady;
        }
        close(s);
        seen.store(true, std::memory_order_relaxed);
    }
    info.systemStatus = "Running";
    return 0;
}

std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::int32_t ResolveHost(const std::string& name, std::vector<std::uint32_t>& addresses)
{
    addresses.clear();
    HostResolver resolver;
    {
        std::lock_guard<std::mutex> g(resolverLock);
        resolver = InstalledResolver();
    }
    return resolver ? resolver(name, addresses) : SystemResolve(name, addresses);
}

void SetHostResolver(HostResolver resolver)
{
    std::lock_guard<std::mutex> g(resolverLock);
    InstalledResolver() = std::move(resolver);
}

}  // namespace plat
