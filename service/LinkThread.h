// What the service's gateway link threads share: the one-record outbox that the controller fills
// (QueueRecord copies the record in and wakes the thread), the sockets start-up under the thread's name, and
// the thread's states: 15, 16 (start-up), 26 (waiting for a request; each one found in the outbox is handled
// by ProcessRequest once RequestDue says so), 17 (down), 18 (error), 23 (halted), and the socket steps its
// connections share.
//
// QueueRecord is called on the controller's thread, everything else on this thread; the callback runs on
// this thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/_VuqWSockTomes.h"
#include "service/LinkOutbox.h"
#include "service/ThreadFactory.h"

namespace plat {
class Window;
}

class ZLinkThread : public ZServiceThread {
public:
    // TerminateLevel: the level of the "-terminate-" line.
    ZLinkThread(const std::string& Name, ZApiCallback Callback, int TerminateLevel);

    void QueueRecord(const ZVuqApiBuf& Record) override;

protected:
    void ProcessTask() override;
    void DoneThread() override;

    // One request of the outbox (and, for a connection that stays open, those that follow it).
    virtual void ProcessRequest() = 0;
    // A wait in state 26 that ended without a request.
    virtual void IdleTimeout() {}
    // The sockets have started; the thread enters state 26.
    virtual void SocketsStarted() {}
    // Whether the waiting request is handled now (by default as soon as it is there).
    virtual bool RequestDue() { return FOutbox.Full(); }

    // Connects Socket to the address and port (a dotted IPv4 address and a port of 1 to 65535, else it fails as
    // a connect does), waiting at most TimeoutMs and waking on terminate; Address is set. False with the
    // socket error set.
    bool ConnectSocket(TSocket Socket, TSockAddrIn& Address, const std::string& Host, std::int32_t Port,
                       int TimeoutMs);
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

private:
    ZApiCallback FCallback;
    const int FTerminateLevel;
    bool FAttached = false;
};
