// The invoke client: one object per exported call of the invoke library. It connects to the service on
// the local host, sends the 49-byte invoke request, waits for a frame to come back and closes again.
// The request goes out only when the connection was taken by a listener of the service's account: any
// other account could hold the port (before the service starts, or while it restarts), echo the request
// as if the service had taken it and read it.
// Everything runs on the calling thread; its hidden window receives the socket's events, and the waits
// dispatch the calling thread's messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/VuqContract.h"
#include "core/_VuqStream.h"
#include "core/_VuqWSockTomes.h"

namespace plat {
class Window;
}

constexpr std::size_t kInvokeRequestSize = 49;

// How a call ended; only kAnswered gives 0.
enum class XInvokeOutcome {
    kAnswered,       // a complete frame came back
    kStartupFailed,  // the sockets start-up failed
    kNoSocket,       // no socket could be made
    kRefused,        // the connect failed
    kNotWritable,    // the socket never reported that it can be written
    kNotTheService,  // the port's listener is not the service's (another account holds it)
    kSendFailed,     // the request could not be sent whole
    kPeerClosed,     // the service closed the connection without a frame
    kTimedOut,       // no frame within the reply time
};

// The account the service runs under, whose listener alone is sent a request: the installation's
// ServiceAccount value (a DWORD in the service's registry key), root when it has none.
std::uint32_t ServiceAccount();

// The waits of a call; tests shorten them.
struct XInvokeTimeouts {
    std::int32_t WriteReadyMs = 4000;  // connect and write readiness
    std::int32_t ReplyMs = 30000;      // the answer after the send
};

// The request: STX, "$0CC", the handle as "%-12.12d" cut to 12 characters, 20 blanks, the flags as
// "%10.10d" cut to 10, ETX and the trailer 0xAB.
std::string BuildInvokeRequest(std::int32_t Handle, std::int32_t Param);

class ZInvokeClient {
public:
    explicit ZInvokeClient(const XInvokeTimeouts& Timeouts = XInvokeTimeouts());
    ~ZInvokeClient();
    ZInvokeClient(const ZInvokeClient&) = delete;
    ZInvokeClient& operator=(const ZInvokeClient&) = delete;

    // The whole call: 0 when a frame came back, else -1.
    std::int32_t InvokeVuq(std::int32_t reshandle, std::int32_t param, std::uint16_t connectport);
    XInvokeOutcome Outcome() const { return FOutcome; }

private:
    bool CreateSocket();
    // Whether the connection's far end was made by a listener of the service's account; the trace says
    // why not.
    bool ServiceListens(std::uint16_t Port);
    void FreeSocket();
    std::intptr_t SocketWndProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    void ReceiveData();
    bool ProcessRxStream();
    // Dispatches one message; with Milliseconds above 0, then waits until input arrives or the time has
    // passed, dispatching one message after the wait. True when it dispatched one. DispatchFirst false
    // skips the first dispatch, for a caller whose dispatch just before found nothing: the wait sees
    // anything that came since.
    bool SleepAndPump(std::int32_t Milliseconds, bool DispatchFirst = true);
    // Takes the text as it stands, so that a fixed line costs nothing when no trace is wanted.
    void TraceLine(std::string_view Text);
    // A trace line formatted only when trace lines are wanted.
    template <class... Args>
    void TraceFormat(const char* Text, Args... args);
    std::string SocketErrorText();

    TSocket FSocket = INVALID_SOCKET;
    ZPlainStream FRxStream{"InvokeRx"};
    bool FConnected = false;
    std::unique_ptr<plat::Window> FWindow;
    const XInvokeTimeouts FTimeouts;
    const bool FTrace;
    XInvokeOutcome FOutcome = XInvokeOutcome::kStartupFailed;
};
