#include "core/_VuqWinSockets.h"

#include <utility>

#include "core/Format.h"
#include "core/_VuqClasses.h"

namespace {

struct XErrorText {
    std::int32_t code;
    const char* text;
};

const XErrorText kErrorTexts[] = {
    {10004, "WSAEINTR: the call was cancelled via WSACancelBlockingCall()"},
    {10009, "WSAEBADF: bad file number"},
    {10013, "WSAEACCES: this socket doesn't support broadcast packets"},
    {10014, "WSAEFAULT: the address length supplied is too small"},
    {10022, "WSAEINVAL: listen() wasn't called before accept"},
    {10024, "WSAEMFILE: the queue is empty and no descriptors are available"},
    {10035, "WSAEWOULDBLOCK: this is a non-blocking socket and no connections are present"},
    {10036, "WSAEINPROGRESS: a blocking call is now in progress"},
    {10037, "WSAEALREADY: the non-blocking routine has already finished"},
    {10038, "WSAENOTSOCK: the socket number used isn't a socket"},
    {10039, "WSAEDESTADDRREQ: a destination address wasn't given"},
    {10040, "WSAEMSGSIZE: the datagram was too large for the buffer and was truncated"},
    {10041, "WSAEPROTOTYPE: the socket can't use the protocol specified"},
    {10042, "WSAENOPROTOOPT: the option is unknown or unsupported"},
    {10043, "WSAEPROTONOSUPPORT: this protocol isn't supported"},
    {10044, "WSAESOCKTNOSUPPORT: this address family doesn't support the socket type specified"},
    {10045, "WSAEOPNOTSUPP: the socket referenced isn't open for connection oriented services"},
    {10046, "WSAEPFNOSUPPORT: the address family specified isn't supported by this protocol"},
    {10047, "WSAEAFNOSUPPORT: the address family specified isn't supported by this protocol"},
    {10048, "WSAEADDRINUSE: the address given is already in use"},
    {10049, "WSAEADDRNOTAVAIL: the address isn't available from this machine"},
    {10050, "WSAENETDOWN: WINSOCK.DLL has reported that the network subsystem has failed"},
    {10051, "WSAENETUNREACH: the network can't be reached"},
    {10052, "WSAENETRESET: WinSock dropped the connection"},
    {10053, "WSAECONNABORTED: the connection was aborted due to a network failure"},
    {10054, "WSAECONNRESET: the connection was reset by the remote host"},
    {10055, "WSAENOBUFS: no buffer space is available"},
    {10056, "WSAEISCONN: the socket is already connected"},
    {10057, "WSAENOTCONN: the socket isn't connected"},
    {10058, "WSAESHUTDOWN: the socket has been shut down"},
    {10059, "WSAETOOMANYREFS:"},
    {10060, "WSAETIMEDOUT: a connection attempt timed out; no connection was established"},
    {10061, "WSAECONNREFUSED: the connection was refused"},
    {10062, "WSAELOOP:"},
    {10063, "WSAENAMETOOLONG:"},
    {10064, "WSAEHOSTDOWN:"},
    {10065, "WSAEHOSTUNREACH:"},
    {10066, "WSAENOTEMPTY:"},
    {10067, "WSAEPROCLIM:"},
    {10068, "WSAEUSERS:"},
    {10069, "WSAEDQUOT:"},
    {10070, "WSAESTALE:"},
    {10071, "WSAEREMOTE:"},
    {10091, "WSASYSNOTREADY: the network subsystem isn't ready for communications"},
    {10092, "WSAVERNOTSUPPORTED: the Winsock API version requested isn't supported"},
    {10093, "WSANOTINITIALIZED: WSAStartup() must succeed before you can use this function"},
    {10101, "WSAEDISCON: the message terminated gracefully"},
    {11001, "WSAHOST_NOT_FOUND: the Authoritative Answer Host isn't available"},
    {11002, "WSATRY_AGAIN: the Non-Authoritative Host isn't available"},
    {11003, "WSANO_RECOVERY: this is a non-recoverable error or SERVERFAIL"},
    {11004, "WSANO_DATA: no data record of the type has been requested"},
};

// The lock lives as long as the process, so an attach or detach on a thread that outlives the owner
// never meets a freed lock.
ZCriticalSection& WinSockLock()
{
    static ZCriticalSection* lock = new ZCriticalSection("ZWinSock");
    return *lock;
}

std::int32_t gAttachCount = 0;                   // under the lock
std::atomic<ZWinSockets*> gWinSockets{nullptr};  // written under the lock, read by attached threads

void LogTo(const ZLogProc& logProc, const std::string& text, int level)
{
    if (logProc) logProc(text, level);
}

// A formatted line, made only for a caller that logs (the invoke library's calls pass no log).
template <class... Args>
void LogFormatTo(const ZLogProc& logProc, int level, const char* format, Args... args)
{
    if (logProc) logProc(Format(format, args...), level);
}

}  // namespace

ZWinSockets::ZWinSockets() = default;

ZWinSockets::~ZWinSockets() { Cleanup(); }

XLanStatus ZWinSockets::Startup(std::int32_t Version, const ZLogProc& LogProc, bool LookUpHost)
{
    std::int32_t rc = plat::SocketsStartup(Version == 1 ? 0x0202 : 0x0101, FWSAData);
    FLanStatus = lsError;
    if (rc != 0) {
        if (rc == WSAEINVAL) LogTo(LogProc, "WSAStartup: invalid parameter", llError);
        if (rc == WSASYSNOTREADY) LogTo(LogProc, "WSAStartup: system not ready", llError);
        if (rc == WSAVERNOTSUPPORTED) LogTo(LogProc, "WSAStartup: version not supported", llError);
        return lsError;
    }
    FLanStatus = lsSuccess;
    FActive = true;
    if (!LookUpHost) return FLanStatus;
    FHostName = plat::HostName().substr(0, 127);
    LogTo(LogProc,
          Format("%s %s == HighVersion(%4.4x) HostName(%s)", FWSAData.description.c_str(),
                 FWSAData.systemStatus.c_str(), FWSAData.highVersion, FHostName.c_str()),
          llDetail);
    if (FHostName.empty()) {
        LogTo(LogProc, "gethostbyname() failed", llError);
        return FLanStatus;
    }
    std::vector<std::uint32_t> addresses;
    if (plat::ResolveHost(FHostName, addresses) != 0) {
        FIPAddress = "0.0.0.0";
        return FLanStatus;
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        FAddressList.push_back(plat::AddressText(addresses[i]));
        LogTo(LogProc, Format("[%d] Available IP Address ", static_cast<int>(i)) + "\"" + FAddressList.back() + "\"",
              llDetail);
    }
    FIPAddress = FAddressList.empty() ? "0.0.0.0" : FAddressList.front();
    LogTo(LogProc, "Default Address assigned to \"" + FIPAddress + "\"", llDetail);
    return FLanStatus;
}

void ZWinSockets::Cleanup() { FActive = false; }

std::int32_t ZWinSockets::GetLastError()
{
    FLastError = plat::LastSocketError();
    return FLastError;
}

std::string ZWinSockets::GetSocketErrorText() { return GetSocketErrorTextNo(GetLastError()); }

std::string ZWinSockets::GetSocketErrorTextNo(std::int32_t sockerr)
{
    for (const XErrorText& e : kErrorTexts) {
        if (e.code == sockerr) return e.text;
    }
    return "unknown error occurred (" + std::to_string(sockerr) + ")";
}

std::string ZWinSockets::GetDescription() const
{
    return Format("%s %s", FWSAData.description.c_str(), FWSAData.systemStatus.c_str());
}

std::string ZWinSockets::GetAddressText(const TSockAddrIn& address) { return plat::AddressText(address.ip); }

void InitWinSocketsLock()
{
    std::lock_guard<ZCriticalSection> guard(WinSockLock());
    // A count that is still in use (threads of an earlier owner attached) is kept.
    if (!gWinSockets.load()) gAttachCount = 0;
}

void DoneWinSocketsLock() {}

XLanStatus AttachWinSockets(const std::string& Who, std::int32_t Version, const ZLogProc& LogProc, bool LookUpHost)
{
    std::lock_guard<ZCriticalSection> guard(WinSockLock());
    LogFormatTo(LogProc, llInfo, "Windows Sockets Started. Attached(%d) %s", gAttachCount, Who.c_str());
    ++gAttachCount;
    if (!gWinSockets.load()) {
        auto* sockets = new ZWinSockets;
        sockets->Startup(Version, LogProc, LookUpHost);
        gWinSockets.store(sockets);
    }
    return gWinSockets.load()->GetLanStatus();
}

void DetachWinSockets(const std::string& Who, const ZLogProc& LogProc)
{
    std::lock_guard<ZCriticalSection> guard(WinSockLock());
    if (gAttachCount <= 0) return;  // no attachment to release
    --gAttachCount;
    if (gAttachCount != 0) {
        LogFormatTo(LogProc, llInfo, "Windows Sockets Detached. Attached(%d) %s", gAttachCount, Who.c_str());
        return;
    }
    if (ZWinSockets* sockets = gWinSockets.exchange(nullptr)) {
        LogFormatTo(LogProc, llInfo, "Windows Sockets Shutdown. Attached(%d) %s", 0, Who.c_str());
        delete sockets;
    }
}

ZWinSockets* WinSockets() { return gWinSockets.load(); }
