// Socket errors as the Windows Sockets codes (10035 would block, 10061 refused ...): the mapping from errno
// and the calling thread's last error, which the socket calls and the socket registrations of the message
// queues both set.
#pragma once

#include <cstdint>

namespace plat {

// Error codes of the Windows Sockets interface that the mapping produces.
enum : std::int32_t {
    kWsaEIntr = 10004,
    kWsaEBadF = 10009,
    kWsaEAcces = 10013,
    kWsaEFault = 10014,
    kWsaEInval = 10022,
    kWsaEMFile = 10024,
    kWsaEWouldBlock = 10035,
    kWsaEInProgress = 10036,
    kWsaEAlready = 10037,
    kWsaENotSock = 10038,
    kWsaEDestAddrReq = 10039,
    kWsaEMsgSize = 10040,
    kWsaEProtoType = 10041,
    kWsaENoProtoOpt = 10042,
    kWsaEProtoNoSupport = 10043,
    kWsaESocktNoSupport = 10044,
    kWsaEOpNotSupp = 10045,
    kWsaEPfNoSupport = 10046,
    kWsaEAfNoSupport = 10047,
    kWsaEAddrInUse = 10048,
    kWsaEAddrNotAvail = 10049,
    kWsaENetDown = 10050,
    kWsaENetUnreach = 10051,
    kWsaENetReset = 10052,
    kWsaEConnAborted = 10053,
    kWsaEConnReset = 10054,
    kWsaENoBufs = 10055,
    kWsaEIsConn = 10056,
    kWsaENotConn = 10057,
    kWsaEShutdown = 10058,
    kWsaETooManyRefs = 10059,
    kWsaETimedOut = 10060,
    kWsaEConnRefused = 10061,
    kWsaELoop = 10062,
    kWsaENameTooLong = 10063,
    kWsaEHostDown = 10064,
    kWsaEHostUnreach = 10065,
    kWsaENotEmpty = 10066,
    kWsaEUsers = 10068,
    kWsaEDQuot = 10069,
    kWsaEStale = 10070,
    kWsaERemote = 10071,
    kWsaSysNotReady = 10091,
    kWsaVerNotSupported = 10092,
    kWsaHostNotFound = 11001,
    kWsaTryAgain = 11002,
    kWsaNoRecovery = 11003,
    kWsaNoData = 11004,
};

// The Windows Sockets code of an errno value (values without one are returned unchanged).
std::int32_t SocketErrorFromErrno(int error);
// The calling thread's last socket error.
std::int32_t LastSocketError();
void SetLastSocketError(std::int32_t code);

}  // namespace plat
