// The Windows Sockets declarations that the suite's socket code is written against, over the
// platform's sockets: the socket handle, the event bits and message of socket notifications, the
// error codes, and the calls themselves.
#pragma once

#include <cstdint>

#include "platform/Messages.h"
#include "platform/Sockets.h"

using TSocket = plat::SocketHandle;
constexpr TSocket INVALID_SOCKET = plat::kNoSocket;
constexpr int SOCKET_ERROR = -1;

using TSockAddrIn = plat::InetAddress;

// The first user message number, and the socket notification message of every connection thread.
constexpr std::uint32_t WM_USER = plat::kWmUser;
constexpr std::uint32_t WM_SOCKET_EVENT = WM_USER + 444;  // 1468

// Events of a socket notification: the low 16 bits of its second parameter; the error code is in the high 16.
constexpr std::int32_t FD_READ = plat::kFdRead;
constexpr std::int32_t FD_WRITE = plat::kFdWrite;
constexpr std::int32_t FD_CLOSE = plat::kFdClose;

constexpr std::int32_t WSAGetSelectEvent(std::intptr_t lParam) { return static_cast<std::int32_t>(lParam & 0xFFFF); }
constexpr std::int32_t WSAGetSelectError(std::intptr_t lParam)
{
    return static_cast<std::int32_t>((lParam >> 16) & 0xFFFF);
}

constexpr std::int32_t WSAEINTR = plat::kWsaEIntr;
constexpr std::int32_t WSAEINVAL = plat::kWsaEInval;
constexpr std::int32_t WSAEWOULDBLOCK = plat::kWsaEWouldBlock;
constexpr std::int32_t WSAECONNRESET = plat::kWsaEConnReset;
constexpr std::int32_t WSAETIMEDOUT = plat::kWsaETimedOut;
constexpr std::int32_t WSAECONNREFUSED = plat::kWsaEConnRefused;
constexpr std::int32_t WSASYSNOTREADY = plat::kWsaSysNotReady;
constexpr std::int32_t WSAVERNOTSUPPORTED = plat::kWsaVerNotSupported;

inline std::int32_t WSAGetLastError() { return plat::LastSocketError(); }
