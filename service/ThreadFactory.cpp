#include "service/ThreadFactory.h"

#include <utility>

#include "platform/ComPortMap.h"
#include "service/ServiceSettings.h"
#include "service/devices/DeviceMonitorThread.h"
#include "service/links/BroadcastThread.h"
#include "service/links/ClientThread.h"
#include "service/links/InvokeServerThread.h"
#include "service/links/TrayClientThread.h"
#include "service/links/UpdateThread.h"
#include "service/readers/DriverThread.h"
#include "service/readers/FujitsuUSBHIDThread.h"
#include "service/readers/PortListThread.h"

// The threads of the service program, with the settings they read from the service's key.

namespace {

std::string Setting(plat::Registry* registry, const char* name)
{
    std::string value;
    if (!registry || !registry->ReadString(kVuqRegistryKey, name, value).Ok()) value.clear();
    return value;
}

}  // namespace

ZServiceThreadPtr ZThreadFactory::CreateClient(ZApiCallback onReply)
{
    return std::make_unique<ZClientThread>("Client", std::move(onReply),
                                           XGatewayPeer(Setting(Registry, kGatewayAccountsValue)));
}
ZServiceThreadPtr ZThreadFactory::CreateTClient(ZApiCallback onStatus, ZApiCallback onMessage, const XTrayPeer& tray)
{
    return std::make_unique<ZTrayClientThread>("TClient", std::move(onMessage), std::move(onStatus), tray);
}
ZServiceThreadPtr ZThreadFactory::CreateIServer(ZApiCallback onRequest, const XInvokePeers& peers)
{
    return std::make_unique<ZInvokeServerThread>("IServer", std::move(onRequest), Notices, InvokeServerProfile(peers));
}
ZServiceThreadPtr ZThreadFactory::CreateUpdate(ZApiCallback onResult)
{
    XUpdateSettings settings = XUpdateSettings::ForProgram();
    std::uint32_t number = 0;
    if (Registry && Registry->ReadDword(kVuqRegistryKey, kUpdateMaxFilesValue, number).Ok()) settings.MaxFiles = number;
    if (Registry && Registry->ReadDword(kVuqRegistryKey, kUpdateMaxBytesValue, number).Ok()) settings.MaxBytes = number;
    return std::make_unique<ZUpdateThread>("Update", std::move(onResult), std::move(settings));
}
ZServiceThreadPtr ZThreadFactory::CreateKeyboard(ZControlCallback onSwipe)
{
    std::string path = Setting(Registry, kKeyboardDeviceValue);
    if (path.empty()) path = kDefaultKeyboardDevice;
    return std::make_unique<ZDriverThread>("Keyboard", std::move(onSwipe), [path] {
        int error = 0;
        return plat::WedgeReader::Open(path, error);
    });
}
ZServiceThreadPtr ZThreadFactory::CreateSerial(ZControlCallback onSwipe)
{
    // Read at every open, so a changed map applies to the next PORT parameters.
    plat::Registry* registry = Registry;
    return std::make_unique<ZPortListThread>("Serial", std::move(onSwipe), [registry](const std::string& port) {
        return plat::ComPortDevice(port, Setting(registry, kComPortMapValue));
    });
}
ZServiceThreadPtr ZThreadFactory::CreateFUJHID(ZControlCallback onSwipe)
{
    return std::make_unique<ZFujitsuUSBHIDThread>("FUJHID", std::move(onSwipe), Hid);
}
ZServiceThreadPtr ZThreadFactory::CreateDevice(ZApiCallback onAlert)
{
    XUsbMonitorSetup setup;
    // A socket that cannot be opened is not reported: the monitor then sees no device.
    setup.OpenSource = [] {
        std::string ignored;
        return plat::OpenKernelUEvents(ignored);
    };
    return std::make_unique<ZDeviceMonitorThread>("Device", std::move(onAlert), std::move(setup));
}
ZServiceThreadPtr ZThreadFactory::CreateBCast(ZApiCallback onReply)
{
    return std::make_unique<ZBroadcastThread>("BCast", std::move(onReply),
                                              XGatewayPeer(Setting(Registry, kGatewayAccountsValue)));
}
