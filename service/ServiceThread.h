// A worker thread as the controller drives it, and the callbacks through which a thread hands it records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/_VuqApiBuf.h"
#include "core/_VuqBaseThread.h"
#include "core/_VuqControlBuf.h"

// What a worker thread hands the controller: a received API record, or a reader's control record.
using ZApiCallback = std::function<void(const ZVuqApiBuf&)>;
using ZControlCallback = std::function<void(const ZVuqControlBuf&)>;

// The base thread (name, state, Terminate, the ended event, the start-up handshake) and the outbox of the
// link threads.
class ZServiceThread : public ZVuqBaseThread {
public:
    using ZVuqBaseThread::ZVuqBaseThread;

    // Copies the record into the thread's outbox and wakes the thread. Threads without an outbox drop it.
    virtual void QueueRequest(const ZVuqApiBuf& record);
    // Whether a record queued by the controller still waits in the outbox, not yet taken by the thread.
    virtual bool RecordWaiting();
    // Whether the thread's link is up (the tray client's answer before every send to the tray).
    virtual bool IsConnected();
    // The steady-clock time (ns) of the last record the thread sent; 0 when it has sent none.
    virtual std::int64_t LastSendTime();
    // Offers a serial port definition (the value of a gateway PORT parameter) to the serial reader; whether
    // it took the port. Called on the controller's thread. Threads without serial ports take none.
    virtual bool AddPort(const std::string& definition);
};

using ZServiceThreadPtr = std::unique_ptr<ZServiceThread>;
