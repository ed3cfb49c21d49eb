#include "service/ThreadFactory.h"

#include <utility>

#include "platform/ComPortMap.h"
#include "service/DriverThread.h"
#include "service/InvokeServerThread.h"
#include "service/MainController.h"
#include "service/PortListThread.h"

// The threads of the service program. A thread this build does not have yet comes back empty, and the
// controller goes on without it.

namespace {

// The readers' settings under the service's key: the wedge reader's input device (a udev link by default),
// and the map of COM names to serial devices (empty: COMn is /dev/ttyS(n-1)).
constexpr const char* kKeyboardDeviceValue = "KeyboardReaderDevice";
constexpr const char* kDefaultKeyboardDevice = "/dev/input/vuq-wedge";
constexpr const char* kComPortMapValue = "ComPortMap";

std::string Setting(plat::Registry* registry, const char* name)
{
    std::string value;
    if (!registry || !registry->ReadString(ZMainController::kRegistryKey, name, value).Ok()) value.clear();
    return value;
}

}  // namespace

ZServiceThreadPtr ZThreadFactory::CreateClient(ZApiCallback) { return nullptr; }
ZServiceThreadPtr ZThreadFactory::CreateTClient(ZApiCallback, ZApiCallback) { return nullptr; }
ZServiceThreadPtr ZThreadFactory::CreateIServer(ZApiCallback onRequest)
{
    return std::make_unique<ZInvokeServerThread>("IServer", std::move(onRequest), Notices);
}
ZServiceThreadPtr ZThreadFactory::CreateUpdate(ZApiCallback) { return nullptr; }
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
ZServiceThreadPtr ZThreadFactory::CreateFUJHID(ZControlCallback) { return nullptr; }
ZServiceThreadPtr ZThreadFactory::CreateDevice(ZApiCallback) { return nullptr; }
ZServiceThreadPtr ZThreadFactory::CreateBCast(ZApiCallback) { return nullptr; }
