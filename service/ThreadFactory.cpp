#include "service/ThreadFactory.h"

#include <utility>

#include "service/BroadcastThread.h"
#include "service/ClientThread.h"
#include "service/FujitsuUSBHIDThread.h"
#include "service/InvokeServerThread.h"
#include "service/TrayClientThread.h"
#include "service/UpdateThread.h"

// The threads of the service program. A thread this build does not have yet comes back empty, and the
// controller goes on without it.

ZServiceThreadPtr ZThreadFactory::CreateClient(ZApiCallback onReply)
{
    return std::make_unique<ZClientThread>("Client", std::move(onReply));
}
ZServiceThreadPtr ZThreadFactory::CreateTClient(ZApiCallback onStatus, ZApiCallback onMessage,
                                                const std::string& trayProgram)
{
    return std::make_unique<ZTrayClientThread>("TClient", std::move(onMessage), std::move(onStatus), trayProgram);
}
ZServiceThreadPtr ZThreadFactory::CreateIServer(ZApiCallback onRequest)
{
    return std::make_unique<ZInvokeServerThread>("IServer", std::move(onRequest), Notices);
}
ZServiceThreadPtr ZThreadFactory::CreateUpdate(ZApiCallback onResult)
{
    return std::make_unique<ZUpdateThread>("Update", std::move(onResult), XUpdateSettings::ForProgram());
}
ZServiceThreadPtr ZThreadFactory::CreateKeyboard(ZControlCallback) { return nullptr; }
ZServiceThreadPtr ZThreadFactory::CreateSerial(ZControlCallback) { return nullptr; }
ZServiceThreadPtr ZThreadFactory::CreateFUJHID(ZControlCallback onSwipe)
{
    return std::make_unique<ZFujitsuUSBHIDThread>("FUJHID", std::move(onSwipe), Hid);
}
ZServiceThreadPtr ZThreadFactory::CreateDevice(ZApiCallback) { return nullptr; }
ZServiceThreadPtr ZThreadFactory::CreateBCast(ZApiCallback onReply)
{
    return std::make_unique<ZBroadcastThread>("BCast", std::move(onReply));
}
