// The USB change monitor: turns the kernel's events for USB devices (subsystem usb, device type
// usb_device, actions add and remove) into the events OnUSBArrival and OnUSBRemoval, with four texts that
// describe the device: its location (the port path, as "1-1.2"), a device description (the product string,
// or vendor:product as four hex digits each when the device gives none), a storage description (none on this
// system) and a friendly name: for a storage stick the vendor and model of its storage device (the first
// SCSI device with a block device below the USB device, plat::UsbStorageDevices), none for other devices.
//
// The texts are read from sysfs when the device arrives and kept for its removal, when sysfs no longer has
// them; the devices present when the monitor starts are read then. A stick's disk usually comes a moment
// after the stick (usb-storage scans late): the disk's own event (subsystem block, type disk, add) names the
// known device it lies below from then on, without an event of its own. Every text comes cleaned: no control
// characters (so no NUL, ETX or FS), blanks trimmed, at most 512 bytes, cut at a character boundary.
//
// The monitor belongs to the thread that constructs it: its hidden window receives the device events as
// window messages, so both handlers run on that thread while it dispatches its messages. An event source
// that could not be opened is not reported: the monitor then never sees an event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/Messages.h"
#include "platform/UEvents.h"

class TUSBChangeMonitor;

using TOnUsbChangeEvent =
    std::function<void(TUSBChangeMonitor* Sender, const std::string& Location, const std::string& DeviceDescription,
                       const std::string& StorageDescription, const std::string& FriendlyName)>;

// Where the monitor takes its events and descriptions from.
struct XUsbMonitorSetup {
    // Opens the event source on the monitor's thread; nothing: no events.
    std::function<std::unique_ptr<plat::UEventSource>()> OpenSource;
    std::string SysRoot = "/sys";
};

// The longest description text kept.
constexpr std::size_t kMaxUsbText = 512;
// A device text cleaned as described above.
std::string CleanUsbText(const std::string& raw);

class TUSBChangeMonitor {
public:
    static constexpr std::uint32_t kWmDeviceChange = 0x0219;
    // Devices whose descriptions are kept at most; beyond that, each new one makes one known device forgotten.
    static constexpr std::size_t kKnownDevices = 1024;
    // Datagrams taken per message; more waiting raise the next message, so a flood cannot hold the thread.
    static constexpr int kDatagramsPerMessage = 64;

    explicit TUSBChangeMonitor(const XUsbMonitorSetup& Setup);
    ~TUSBChangeMonitor();
    TUSBChangeMonitor(const TUSBChangeMonitor&) = delete;
    TUSBChangeMonitor& operator=(const TUSBChangeMonitor&) = delete;

    TOnUsbChangeEvent OnUSBArrival;
    TOnUsbChangeEvent OnUSBRemoval;

private:
    struct XDescription {
        std::string Location, DeviceDescription, StorageDescription, FriendlyName;
    };

    std::intptr_t WindowProc(std::uint32_t Message, std::uintptr_t WParam, std::intptr_t LParam);
    void DeviceChange();
    void HandleEvent(const plat::UEvent& Event);
    XDescription ReadDescription(const std::string& DevPath, const std::string& Product);
    void Remember(const std::string& DevPath, const XDescription& Description);
    std::string StorageName(const std::string& DevPath);
    // A disk added below a known device names it from then on (its removal).
    void DiskAdded(const std::string& DevPath);

    std::string FSysRoot;
    std::unique_ptr<plat::Window> FWindow;
    std::unique_ptr<plat::UEventSource> FNotification;
    std::map<std::string, XDescription> FKnown;
};
