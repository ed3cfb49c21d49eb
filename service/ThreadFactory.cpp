#include "service/ThreadFactory.h"

#include <utility>

#include "service/BroadcastThread.h"
#include "service/ClientThread.h"
#include "service/InvokeServerThread.h"
#include "service/UpdateThread.h"

// The threads of the service program. A thread this build does not have yet comes back empty, and the
// controller goes on without it.

ZServiceThreadPtr ZThreadFactory::CreateClient(ZApiCallback onReply)
{
    return std::make_unique<ZClientThread>("Client", std::move(onReply));
}
ZServiceThreadPtr ZThreadFactory::CreateTClient(ZApiCallback, ZApiCallback) { return nullptr; }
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
ZServiceThreadPtr ZThreadFactory::CreateFUJHID(ZControlCallback) { return nullptr; }
ZServiceThreadPtr ZThreadFactory::CreateDevice(ZApiCallback) { return nullptr; }
ZServiceThreadPtr ZThreadFactory::CreateBCast(ZApiCallback onReply)
{
    return std::make_unique<ZBroadcastThread>("BCast", std::move(onReply));
}
