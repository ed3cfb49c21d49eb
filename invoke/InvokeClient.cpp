#include "invoke/InvokeClient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/DateTime.h"
#include "core/Format.h"
#include "core/RecordText.h"
#include "core/SecureWipe.h"
#include "core/SuiteRegistry.h"
#include "core/_VuqClasses.h"
#include "core/_VuqWSockCommon.h"
#include "core/_VuqWinSockets.h"
#include "core/VuqContract.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/SocketDiag.h"

namespace {

constexpr std::int32_t kReadBlock = 16384;
constexpr std::int32_t kPauseMs = 50;
const char* const kSocketsUser = "Invoke";

// Trace lines go to the debugger output only when one listens: here, when VUQRUN_TRACE is set, so that
// a program whose standard error nobody reads is never held up by them.
bool TraceWanted()
{
    const char* v = std::getenv("VUQRUN_TRACE");
    return v && *v;
}

// The pause between two looks at a deadline: 50 ms, less when the deadline is nearer.
std::int32_t Pause(TDeadline deadline)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(MillisecondsLeft(deadline), 1, kPauseMs));
}

// Writes value as printf's "%-W.Wd" or "%W.Wd" writes it, cut to W characters, at out: a "-" for a negative
// value, then its digits with zeros in front to W digits. Done by hand, since the request is made on every call.
void PutField(char* out, std::int32_t value, std::size_t width)
{
    char digits[10];
    std::size_t count = 0;
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t at = 0;
    if (value < 0) out[at++] = '-';
    // The zeros that bring the digits to the width, then the digits as far as the field has room.
    for (std::size_t zeros = width > count ? width - count : 0; zeros > 0 && at < width; --zeros) out[at++] = '0';
    for (std::size_t i = 0; at < width && i < count; ++i) out[at++] = digits[count - 1 - i];
}

}  // namespace

std::string BuildInvokeRequest(std::int32_t Handle, std::int32_t Param)
{
    // STX, the record text, ETX and the trailer; the text holds no ETX, so it is framed as it stands.
    char frame[kInvokeRequestSize];
    frame[0] = kSTX;
    std::memcpy(frame + 1, "$0CC", 4);
    PutField(frame + 5, Handle, 12);
    std::memset(frame + 17, ' ', 20);
    PutField(frame + 37, Param, 10);
    frame[47] = kETX;
    frame[48] = static_cast<char>(kTrailerInvoke);
    return std::string(frame, sizeof frame);
}

std::uint32_t ServiceAccount()
{
    plat::FileRegistry registry(plat::RegistryFilePath(plat::MachineRoot()));
    return ReadServiceAccount(&registry);
}

bool ZInvokeClient::ServiceListens(std::uint16_t Port)
{
    // The far end of a connection not yet accepted, or accepted since, is a socket the listener made: it
    // carries the listener's account.
    TSockAddrIn local{};
    const TSockAddrIn service{plat::kLoopback, Port};
    std::optional<plat::DiagSocket> socket;
    if (plat::LocalAddress(FSocket, local)) socket = plat::SocketReceiving(plat::DiagProtocol::Tcp, local, service);
    const std::uint32_t account = ServiceAccount();
    if (socket && socket->state == plat::kTcpEstablished && socket->uid == account) return true;
    if (!socket)
        TraceFormat("The listener on 127.0.0.1:%d cannot be told: no request is sent", Port);
    else if (socket->state != plat::kTcpEstablished)
        TraceFormat("The listener on 127.0.0.1:%d has closed the connection: no request is sent", Port);
    else
        TraceFormat("The listener on 127.0.0.1:%d belongs to account %u, not to the service's account %u: no "
                    "request is sent",
                    Port, static_cast<unsigned>(socket->uid), static_cast<unsigned>(account));
    return false;
}

ZInvokeClient::ZInvokeClient(const XInvokeTimeouts& Timeouts) : FTimeouts(Timeouts), FTrace(TraceWanted()) {}

ZInvokeClient::~ZInvokeClient() { FreeSocket(); }

std::int32_t ZInvokeClient::InvokeVuq(std::int32_t reshandle, std::int32_t param, std::uint16_t connectport)
{
    FOutcome = XInvokeOutcome::kStartupFailed;
    FSocket = INVALID_SOCKET;
    FWindow = std::make_unique<plat::Window>(
        [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return SocketWndProc(m, w, l); });

    // The start-up is shared by the calls that overlap in the process and counted under its lock; the
    // library never uses the host's name or addresses, so they are not looked up.
    const bool started = AttachWinSockets(kSocketsUser, 0, nullptr, false) == lsSuccess;
    std::int32_t result = -1;
    // The start-up, the socket and the window are released however the call ends.
    if (started) try {
            result = [&]() -> std::int32_t {
                FOutcome = XInvokeOutcome::kNoSocket;
                if (!CreateSocket()) return -1;
                FRxStream.Clear();
                FConnected = false;

                FOutcome = XInvokeOutcome::kRefused;
                // A blocking connect, bounded as the wait for write readiness is: the service is on this
                // machine, so the connection is made or refused within the call.
                if (!plat::ConnectBlocking(FSocket, TSockAddrIn{plat::kLoopback, connectport}, FTimeouts.WriteReadyMs))
                    return -1;
                plat::AsyncSelect(FSocket, FWindow->Handle(), WM_SOCKET_EVENT, FD_READ | FD_WRITE | FD_CLOSE);

                TDeadline deadline = plat::DeadlineAfterMs(FTimeouts.WriteReadyMs);
                for (;;) {
                    const bool dispatched = SleepAndPump(0);
                    if (FConnected || DeadlinePassed(deadline) || FSocket == INVALID_SOCKET) break;
                    SleepAndPump(Pause(deadline), dispatched);
                }
                FOutcome = XInvokeOutcome::kNotWritable;
                if (!FConnected) return -1;
                FOutcome = XInvokeOutcome::kNotTheService;
                if (!ServiceListens(connectport)) return -1;

                // One request, sent whole even when the socket takes it in parts.
                const std::string request = BuildInvokeRequest(reshandle, param);
                FOutcome = XInvokeOutcome::kSendFailed;
                if (!plat::SendAll(FSocket, request.data(), static_cast<int>(request.size()), FTimeouts.WriteReadyMs)) {
                    TraceFormat("send() failed Socket(%d) %s", FSocket, SocketErrorText().c_str());
                    return -1;
                }
                deadline = plat::DeadlineAfterMs(FTimeouts.ReplyMs);
                // Nothing can have come back before the request went out, so the first look waits; the
                // stream is looked at as soon as a message has been dispatched, before another look.
                bool dispatched = false;
                for (;;) {
                    if (ProcessRxStream()) {
                        FOutcome = XInvokeOutcome::kAnswered;
                        return 0;
                    }
                    // Everything the service sent has been read by the time its close is seen: no frame
                    // can come any more.
                    if (FSocket == INVALID_SOCKET) {
                        FOutcome = XInvokeOutcome::kPeerClosed;
                        return -1;
                    }
                    if (DeadlinePassed(deadline)) {
                        FOutcome = XInvokeOutcome::kTimedOut;
                        return -1;
                    }
                    dispatched = SleepAndPump(Pause(deadline), dispatched);
                }
            }();
        } catch (...) {
            result = -1;
        }
    FreeSocket();
    DetachWinSockets(kSocketsUser, nullptr);
    FWindow.reset();
    FRxStream.Clear();
    return result;
}

bool ZInvokeClient::CreateSocket()
{
    FreeSocket();
    FSocket = plat::CreateSocket(plat::SocketKind::Tcp, true);  // blocking until its events are registered
    if (FSocket == INVALID_SOCKET) return false;
    TraceFormat("Socket %d Created", FSocket);
    return true;
}

void ZInvokeClient::FreeSocket()
{
    if (FSocket == INVALID_SOCKET) return;
    if (FWindow && !plat::AsyncSelect(FSocket, FWindow->Handle(), 0, 0))
        TraceLine("FreeSocket: WSAAsyncSelect() err " + SocketErrorText());
    TraceFormat("Socket %d Freed", FSocket);
    WSockCloseSocket(FSocket);
    FSocket = INVALID_SOCKET;
}

std::intptr_t ZInvokeClient::SocketWndProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (message != WM_SOCKET_EVENT) return 0;
    const std::int32_t event = WSAGetSelectEvent(lParam);
    const std::int32_t error = WSAGetSelectError(lParam);
    if (error != 0) {
        TraceFormat("SocketWndProc:  %d %4.4x %4.4x %s", static_cast<int>(wParam), event, error,
                    SocketErrorText().c_str());
    }
    switch (event) {
    case FD_READ:
        TraceLine("Data Received (FD_READ)");
        ReceiveData();
        break;
    case FD_WRITE:
        TraceLine("Ready to Write (FD_WRITE)");
        FConnected = true;
        break;
    case FD_CLOSE:
        TraceLine("Socket Closed (FD_CLOSE)");
        FreeSocket();
        FConnected = false;
        break;
    default: TraceLine("unknown socket event"); break;
    }
    return 0;
}

void ZInvokeClient::ReceiveData()
{
    if (FSocket == INVALID_SOCKET) return;
    char buffer[kReadBlock];
    const int n = plat::Recv(FSocket, buffer, kReadBlock);
    if (n < 0) {
        if (WSAGetLastError() == WSAEWOULDBLOCK) return;
        TraceFormat("recv() failed Socket(%d) %s", FSocket, SocketErrorText().c_str());
        FreeSocket();
        TraceLine("Connection Closed Ungracefully");
    } else if (n == 0) {
        FreeSocket();
        TraceLine("Connection Closed Gracefully");
    } else {
        FRxStream.Write(buffer, static_cast<std::size_t>(n));
        TraceFormat("Added %d Bytes to RxStream for a total of %d bytes", n, static_cast<int>(FRxStream.Size()));
    }
    // recv wrote only what it returned.
    if (n > 0) SecureWipe(buffer, static_cast<std::size_t>(n));
}

bool ZInvokeClient::ProcessRxStream()
{
    // The answer's content is not looked at: any complete frame is the acknowledgement.
    return ::ProcessRxStream(FRxStream, nullptr, [this](const std::string& text, int) { TraceLine(text); }) > 0;
}

bool ZInvokeClient::SleepAndPump(std::int32_t Milliseconds, bool DispatchFirst)
{
    const bool dispatched = DispatchFirst && plat::PeekAndDispatch();
    if (Milliseconds <= 0) return dispatched;
    // The pause ends as soon as a message (a socket event) is waiting, which is then dispatched.
    if (plat::MsgWait({}, Milliseconds) >= 0) return plat::PeekAndDispatch() || dispatched;
    return dispatched;
}

template <class... Args>
void ZInvokeClient::TraceFormat(const char* Text, Args... args)
{
    if (FTrace) TraceLine(Format(Text, args...));
}

void ZInvokeClient::TraceLine(std::string_view Text)
{
    if (!FTrace) return;
    std::string line = Format("%-12.12s ", "VuqTrigger") +
                       Format("%-10.10s %8.8x %s", "InvokeDLL", 0u,
                              FormatDateTime("ddd mm/dd hh:nn:ss", Now()).c_str()) +
                       "\t";
    line.append(Text);
    line += '\n';
    plat::WriteStandardError(line);
}

std::string ZInvokeClient::SocketErrorText() { return ZWinSockets::GetSocketErrorTextNo(WSAGetLastError()); }
