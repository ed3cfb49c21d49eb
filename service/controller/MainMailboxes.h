// The records the worker threads hand over to the controller, with the lock that guards them. Shared (a
// shared_ptr) with every callback bound to a thread, so a thread that outlives the controller still writes
// only into storage that lives. The callbacks run on the threads; everything else reads and writes under Lock.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "core/_VuqApiBuf.h"
#include "core/_VuqClasses.h"
#include "core/_VuqControlBuf.h"
#include "platform/EventLog.h"

struct XMainMailboxes {
    ZCriticalSection Lock{"Main.cs"};
    bool Closed = false;  // set once the controller is going: later deliveries are dropped
    ZVuqApiBuf TrayStatusBuf, TrayRxBuf, KwbRxBuf, InvokeBuf, UpdateRxBuf;
    // Until when the request in InvokeBuf may still start a transaction (kInvokeMaxAgeSeconds after it came).
    TDeadline InvokeExpiry = 0;
    static constexpr std::uint16_t kInvokeMaxAgeSeconds = 30;
    ZVuqControlBuf DriverBuf;
    std::deque<std::string> AlertQueue;
    // What the update client reported (an update received; one refused, whose alert waits in AlertQueue),
    // for the event log at the next tick.
    std::deque<std::pair<plat::EventType, std::string>> UpdateEvents;

    // Each copies the record by its text under the lock (the mailbox never shares storage with a thread).
    void ReceiveKwbReply(const ZVuqApiBuf& record);
    void ReceiveBroadcastReply(const ZVuqApiBuf& record);
    void ReceiveTrayMessage(const ZVuqApiBuf& record);
    void ReceiveTrayStatus(const ZVuqApiBuf& record);
    void ReceiveInvokeRequest(const ZVuqApiBuf& record);
    void ReceiveUpdateResult(const ZVuqApiBuf& record);
    void ReceiveSwipe(const ZVuqControlBuf& record);
    void ReceiveAlert(const ZVuqApiBuf& record);

    // The mailbox (one of the above) holds the answer to the request sent with this reference. A reply to an
    // earlier request is dropped (the mailbox is emptied) with a line; an empty mailbox gives false. Takes
    // Lock; with copy, the answer is copied out under the same hold (the mailbox stays full).
    bool TakeAnswer(ZVuqApiBuf& mailbox, const std::string& reference, ZVuqApiBuf* copy = nullptr);
};
