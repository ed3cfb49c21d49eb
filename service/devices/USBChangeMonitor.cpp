#include "service/devices/USBChangeMonitor.h"

#include <exception>
#include <vector>

#include "core/Format.h"
#include "core/_VuqConsole.h"

namespace {

void TrimBlanks(std::string& text)
{
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, begin);
}

// Four hex digits of a vendor or product number ("46d" gives "046d"); empty when it is not one.
std::string HexId(const std::string& text)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return {};
    return std::string(4 - text.size(), '0') + text;
}

// "vendor:product" of the ids, empty unless both are numbers.
std::string IdText(const std::string& vendor, const std::string& product)
{
    const std::string v = HexId(vendor), p = HexId(product);
    return v.empty() || p.empty() ? std::string() : v + ":" + p;
}

// The ids of an event's PRODUCT value ("46d/c52b/1211").
std::string IdTextOfProduct(const std::string& product)
{
    const std::size_t slash = product.find('/');
    if (slash == std::string::npos) return {};
    const std::size_t second = product.find('/', slash + 1);
    return IdText(product.substr(0, slash),
                  product.substr(slash + 1, second == std::string::npos ? std::string::npos : second - slash - 1));
}

}  // namespace

std::string CleanUsbText(const std::string& raw)
{
    std::string text;
    for (char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) text += c;
    }
    TrimBlanks(text);
    if (text.size() > kMaxUsbText) {
        std::size_t cut = kMaxUsbText;
        // Never end inside a multi-byte character: back off over its continuation bytes and its lead byte.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
        TrimBlanks(text);
    }
    return text;
}

TUSBChangeMonitor::TUSBChangeMonitor(const XUsbMonitorSetup& Setup) : FSysRoot(Setup.SysRoot)
{
    FWindow = std::make_unique<plat::Window>(
        [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return WindowProc(m, w, l); });
    if (Setup.OpenSource) FNotification = Setup.OpenSource();
    if (FNotification && !FNotification->Attach(FWindow->Handle(), kWmDeviceChange)) FNotification.reset();
    if (!FNotification) return;
    for (const std::string& devpath : plat::PresentUsbDevices(FSysRoot))
        Remember(devpath, ReadDescription(devpath, ""));
}

TUSBChangeMonitor::~TUSBChangeMonitor()
{
    FNotification.reset();
    FWindow.reset();
}

std::intptr_t TUSBChangeMonitor::WindowProc(std::uint32_t Message, std::uintptr_t, std::intptr_t LParam)
{
    if (Message != kWmDeviceChange || (LParam & 0xFFFF) != plat::kFdRead) return 0;
    try {
        DeviceChange();
    } catch (const std::exception& e) {
        ApplicationException(e.what());
    } catch (...) {
        ApplicationException("unknown exception");
    }
    return 0;
}

void TUSBChangeMonitor::DeviceChange()
{
    std::string datagram;
    std::uint32_t sender = 0;
    for (int i = 0; i < kDatagramsPerMessage && FNotification && FNotification->Receive(datagram, sender); ++i) {
        if (std::optional<plat::UEvent> event = plat::ParseKernelUEvent(datagram, sender)) HandleEvent(*event);
    }
}

void TUSBChangeMonitor::HandleEvent(const plat::UEvent& Event)
{
    const bool arrival = Event.action == "add";
    // A stick's disk comes after the stick's own event: its name is kept for the removal.
    if (arrival && Event.subsystem == "block" && Event.devtype == "disk") {
        DiskAdded(Event.devpath);
        return;
    }
    if ((!arrival && Event.action != "remove") || Event.subsystem != "usb" || Event.devtype != "usb_device") return;
    WriteLog("USBChange", Format("RawDevice(%s)", CleanUsbText(Event.devpath).c_str()), llError);

    XDescription d;
    if (arrival) {
        d = ReadDescription(Event.devpath, Event.Value("PRODUCT"));
        Remember(Event.devpath, d);
    } else if (auto known = FKnown.find(Event.devpath); known != FKnown.end()) {
        d = known->second;
        FKnown.erase(known);
    } else {
        // Gone from sysfs already: what the event itself says.
        d = ReadDescription(Event.devpath, Event.Value("PRODUCT"));
    }
    const TOnUsbChangeEvent& handler = arrival ? OnUSBArrival : OnUSBRemoval;
    if (handler) handler(this, d.Location, d.DeviceDescription, d.StorageDescription, d.FriendlyName);
}

TUSBChangeMonitor::XDescription TUSBChangeMonitor::ReadDescription(const std::string& DevPath,
                                                                   const std::string& Product)
{
    auto attribute = [&](const char* name) { return CleanUsbText(plat::ReadDeviceAttribute(FSysRoot, DevPath, name)); };
    XDescription d;
    d.Location = CleanUsbText(DevPath.substr(DevPath.rfind('/') + 1));
    d.DeviceDescription = attribute("product");
    if (d.DeviceDescription.empty()) d.DeviceDescription = IdText(attribute("idVendor"), attribute("idProduct"));
    if (d.DeviceDescription.empty()) d.DeviceDescription = IdTextOfProduct(Product);
    d.FriendlyName = StorageName(DevPath);
    return d;
}

std::string TUSBChangeMonitor::StorageName(const std::string& DevPath)
{
    // A storage stick is named by its storage device, as "SanDisk Cruzer Blade"; other devices have no name.
    for (const std::string& storage : plat::UsbStorageDevices(FSysRoot, DevPath)) {
        auto text = [&](const char* name) { return CleanUsbText(plat::ReadDeviceAttribute(FSysRoot, storage, name)); };
        const std::string name = CleanUsbText(text("vendor") + " " + text("model"));
        if (!name.empty()) return name;
    }
    return {};
}

void TUSBChangeMonitor::DiskAdded(const std::string& DevPath)
{
    // The known device nearest the disk (a hub above it is known too).
    auto nearest = FKnown.end();
    for (auto k = FKnown.begin(); k != FKnown.end(); ++k)
        if (DevPath.rfind(k->first + "/", 0) == 0 &&
            (nearest == FKnown.end() || k->first.size() > nearest->first.size()))
            nearest = k;
    if (nearest == FKnown.end()) return;
    if (std::string name = StorageName(nearest->first); !name.empty()) nearest->second.FriendlyName = std::move(name);
}

void TUSBChangeMonitor::Remember(const std::string& DevPath, const XDescription& Description)
{
    if (FKnown.size() >= kKnownDevices && !FKnown.count(DevPath)) FKnown.erase(FKnown.begin());
    FKnown[DevPath] = Description;
}
