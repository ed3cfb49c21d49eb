// The worker threads the controller owns, made by one factory so the controller never names their classes:
// the service program uses the factory below, tests pass one of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/_VuqApiBuf.h"
#include "core/_VuqBaseThread.h"
#include "core/_VuqControlBuf.h"
#include "platform/HidDevices.h"
#include "platform/OperatorNotices.h"
#include "platform/Registry.h"

// What a worker thread hands the controller: a received API record, or a reader's control record.
using ZApiCallback = std::function<void(const ZVuqApiBuf&)>;
using ZControlCallback = std::function<void(const ZVuqControlBuf&)>;

// A worker thread as the controller drives it: the base thread (name, state, Terminate, the ended event,
// the start-up handshake) and the outbox of the link threads.
class ZServiceThread : public ZVuqBaseThread {
public:
    using ZVuqBaseThread::ZVuqBaseThread;

    // Copies the record into the thread's outbox and wakes the thread. Threads without an outbox drop it.
    virtual void QueueRecord(const ZVuqApiBuf& record) {}
    // Whether the thread's link is up (the tray client's answer before every send to the tray).
    virtual bool Connected() { return false; }
    // The steady-clock time (ns) of the last record the thread sent; 0 when it has sent none.
    virtual std::int64_t LastSendTime() { return 0; }
    // Offers a serial port definition (the value of a gateway PORT parameter) to the serial reader; whether
    // it took the port. Called on the controller's thread. Threads without serial ports take none.
    virtual bool AddPort(const std::string& definition) { return false; }
};

using ZServiceThreadPtr = std::unique_ptr<ZServiceThread>;

// The only tray the tray client links to: the installed tray program, run by the operator of the display
// (the user of the seat's active session named in SeatFile, else one of Accounts) and traced by nobody.
struct XTrayPeer {
    std::string Program;
    std::vector<std::uint32_t> Accounts;
    std::string SeatFile;
};

// One create method per thread; each returns the thread suspended, named, with its callbacks bound, or
// nothing when this build has no such thread.
class ZThreadFactory {
public:
    virtual ~ZThreadFactory() = default;

    // Where threads tell the operator what a window would show (none: only logged).
    plat::OperatorNotices* Notices = nullptr;
    // Where the HID reader thread finds its devices (none: the system's hidraw devices).
    plat::HidBackend* Hid = nullptr;
    // Where the readers find their settings (none: the defaults). Read on the controller's thread.
    plat::Registry* Registry = nullptr;

    virtual ZServiceThreadPtr CreateClient(ZApiCallback onReply);
    virtual ZServiceThreadPtr CreateTClient(ZApiCallback onStatus, ZApiCallback onMessage, const XTrayPeer& tray);
    virtual ZServiceThreadPtr CreateIServer(ZApiCallback onRequest);
    virtual ZServiceThreadPtr CreateUpdate(ZApiCallback onResult);
    virtual ZServiceThreadPtr CreateKeyboard(ZControlCallback onSwipe);
    virtual ZServiceThreadPtr CreateSerial(ZControlCallback onSwipe);
    virtual ZServiceThreadPtr CreateFUJHID(ZControlCallback onSwipe);
    virtual ZServiceThreadPtr CreateDevice(ZApiCallback onAlert);
    virtual ZServiceThreadPtr CreateBCast(ZApiCallback onReply);
};
