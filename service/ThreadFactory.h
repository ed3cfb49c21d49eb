// The worker threads the controller owns, made by one factory so the controller never names their classes:
// the service program uses the factory below, tests pass one of their own.
#pragma once

#include "platform/HidDevices.h"
#include "platform/OperatorNotices.h"
#include "platform/Registry.h"
#include "service/ServiceThread.h"
#include "service/links/InvokePeers.h"
#include "service/links/TrayPeer.h"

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
    virtual ZServiceThreadPtr CreateIServer(ZApiCallback onRequest, const XInvokePeers& peers);
    virtual ZServiceThreadPtr CreateUpdate(ZApiCallback onResult);
    virtual ZServiceThreadPtr CreateKeyboard(ZControlCallback onSwipe);
    virtual ZServiceThreadPtr CreateSerial(ZControlCallback onSwipe);
    virtual ZServiceThreadPtr CreateFUJHID(ZControlCallback onSwipe);
    virtual ZServiceThreadPtr CreateDevice(ZApiCallback onAlert);
    virtual ZServiceThreadPtr CreateBCast(ZApiCallback onReply);
};
