// What the service's link threads (gateway client, broadcast discovery, tray client, update client) share: the
// one-record outbox that the controller fills (QueueRequest copies the record in and wakes the thread), the
// sockets start-up under the thread's name, the thread's states: 15, 16 (start-up), 26 (by default: waiting
// for a request; each one found in the outbox is handled by ProcessRequest once RequestDue says so), 17
// (down), 18 (error), 23 (halted), and, for the links that connect, the connection: a TCP socket whose read,
// write and close events arrive as message 1468 on the thread's hidden window (SocketWndProc), the receive
// stream its reads fill (ReceiveData), and the socket steps the connections share.
//
// A read event reads at most the profile's block. A failed read or the peer's close frees the socket. On a
// framed link the bytes are STX ... ETX frames: every complete one is cut from the receive stream before and
// after each read and handed to FrameReceived, and the bytes read are dumped at the sensitive level only and
// wiped. Otherwise the bytes are appended to the stream under its lock (dumped in short) for the thread to
// read.
//
// QueueRequest is called on the controller's thread, everything else on this thread; the callback runs on
// this thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/_VuqConsole.h"
#include "core/_VuqStream.h"
#include "core/_VuqWSockTomes.h"
#include "service/links/LinkOutbox.h"
#include "service/ServiceThread.h"

namespace plat {
class Window;
}

// How a link reads its socket and what it logs there.
struct XLinkSocketProfile {
    std::int32_t ReadBlock = 16384;  // the most one read event takes
    int EventErrorLevel = llDebug;   // the "SocketWndProc: ..." line of an event that carries an error
    int UngracefulLevel = llError;   // "Connection Closed Ungracefully"
    bool Framed = true;              // the bytes are frames handed to FrameReceived (see above)
};

class ZLinkThread : public ZServiceThread {
public:
    // TerminateLevel: the level of the "-terminate-" line.
    ZLinkThread(const std::string& Name, ZApiCallback Callback, int TerminateLevel, XLinkSocketProfile Profile = {});
    ~ZLinkThread() override;

    void QueueRequest(const ZVuqApiBuf& Record) override;
    bool RecordWaiting() override { return FOutbox.Full(); }

protected:
    void ProcessTask() override;
    void DoneThread() override;

    // State 26: by default one wait of up to 1 s, then the waiting request (ProcessRequest) or IdleTimeout.
    virtual void WaitingStep();
    // One request of the outbox (and, for a connection that stays open, those that follow it).
    virtual void ProcessRequest() {}
    // A wait in state 26 that ended without a request.
    virtual void IdleTimeout() {}
    // The sockets have started; the thread enters state 26.
    virtual void SocketsStarted() {}
    // Whether the waiting request is handled now (by default as soon as it is there).
    virtual bool RequestDue() { return FOutbox.Full(); }

    // Each complete frame of a framed link, in the order received.
    virtual void FrameReceived(const std::string& Text) {}
    // The socket has just been freed (FreeSocket).
    virtual void SocketFreed() {}
    // The line logged (level 2) when the peer closes the connection.
    virtual std::string ClosedText() { return "Socket Closed (FD_CLOSE)"; }

    // FreeSocket, then a new TCP socket in FSocket ("Socket %d Created"); false with the socket error set. The
    // thread's hidden window is made with its first socket and kept until the thread ends.
    bool CreateSocket();
    // Closes FSocket as CloseSocket does (its events unregistered), clears FAddress, then SocketFreed.
    void FreeSocket();
    // Registers FSocket's read, write and close events with the window (a failure is logged).
    void SelectSocketEvents();

    // Connects Socket to the address and port (a dotted IPv4 address and a port of 1 to 65535, else it fails as
    // a connect does), waiting at most TimeoutMs and waking on terminate; Address is set. False with the
    // socket error set.
    bool ConnectSocket(TSocket Socket, TSockAddrIn& Address, const std::string& Host, std::int32_t Port, int TimeoutMs);
    // A new TCP socket in Socket ("Socket %d Created"); false with the socket error set.
    bool NewSocket(TSocket& Socket);
    // Unregisters the socket's events from the window, if any (a failure logged with Where), logs "Socket %d Freed",
    // shuts it down in both directions when asked, closes it and sets it to INVALID_SOCKET. Nothing when closed.
    void CloseSocket(TSocket& Socket, const plat::Window* Window, const std::string& Where, bool ShutDown);

    // Hands the record that answers the request of this serial to the controller and empties the outbox,
    // unless a newer request has replaced that one meanwhile: then the record is dropped with a log line and
    // false is returned, and the newer request stays in the outbox.
    bool Deliver(std::uint64_t Serial, const ZVuqApiBuf& Record);
    // Hands a record to the controller, the outbox left as it is.
    void Report(const ZVuqApiBuf& Record);
    // Record := a copy of the request with section 017 emptied and the error (indicator "Y", the code,
    // sub-code 0, the short text, the reason as the long text).
    static void MakeFailure(ZVuqApiBuf& Record, const ZVuqApiBuf& Request, std::int32_t Code,
                            const std::string& ShortText, const std::string& Reason);
    // Reason := Text, which is also written to the log at level 0.
    void Failed(std::string& Reason, const std::string& Text);
    // The text of the calling thread's last socket error (or of the code given).
    static std::string SocketErrorText();
    static std::string SocketErrorText(std::int32_t Code);

    XLinkOutbox FOutbox;
    TSocket FSocket = INVALID_SOCKET;
    TSockAddrIn FAddress{};
    ZVuqStream FRxStream;
    std::unique_ptr<plat::Window> FWindowHandle;

private:
    std::intptr_t SocketWndProc(std::uint32_t Message, std::uintptr_t WParam, std::intptr_t LParam);
    void ReceiveData();
    // Every complete frame of FRxStream to FrameReceived.
    void ProcessRxStream();

    std::vector<char> FReadBuffer;
    ZApiCallback FCallback;
    const int FTerminateLevel;
    const XLinkSocketProfile FProfile;
    bool FAttached = false;
};
