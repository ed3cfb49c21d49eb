// What the service's gateway link threads share: the one-record outbox that the controller fills
// (QueueRecord copies the record in and wakes the thread), the sockets start-up under the thread's name, and
// the thread's states: 15, 16 (start-up), 26 (waiting for a request; each one found in the outbox is handled
// by ProcessRequest), 17 (down), 18 (error), 23 (halted).
//
// QueueRecord is called on the controller's thread, everything else on this thread; the callback runs on
// this thread.
#pragma once

#include <cstdint>
#include <string>

#include "service/LinkOutbox.h"
#include "service/ThreadFactory.h"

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

    // Hands the record that answers the request of this serial to the controller and empties the outbox,
    // unless a newer request has replaced that one meanwhile: then the record is dropped with a log line and
    // false is returned, and the newer request stays in the outbox.
    bool Deliver(std::uint64_t Serial, const ZVuqApiBuf& Record);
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
