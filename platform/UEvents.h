// Device events of the kernel (NETLINK_KOBJECT_UEVENT) and the sysfs attributes that describe a device.
//
// A source hands over the waiting datagrams with the port id of their sender; only those of the kernel
// (port id 0) are ever parsed into events, so no process can announce a device. The kernel's source joins
// the kernel's event group to receive; nothing is ever sent on it. Tests use the socket-pair source,
// whose other end they write, and a sysfs tree of their own.
//
// A source belongs to the thread whose window it is attached to; Receive runs on that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Messages.h"
#include "platform/UniqueFd.h"

namespace plat {

// One kernel event: "action@devpath" and its KEY=value pairs.
struct UEvent {
    std::string action;                                       // ACTION: "add", "remove", "bind", "change" ...
    std::string devpath;                                      // DEVPATH: "/devices/..."
    std::string subsystem;                                    // SUBSYSTEM
    std::string devtype;                                      // DEVTYPE, empty when there is none
    std::vector<std::pair<std::string, std::string>> values;  // every pair, in order

    // The value of a key, empty when there is none.
    std::string Value(std::string_view key) const;
};

// The event in a datagram, or nothing when it is not the kernel's (sender port id not 0), is cut short
// (its last text has no terminating NUL), has a text that is not KEY=value, lacks ACTION, DEVPATH or
// SUBSYSTEM, or whose header disagrees with them.
std::optional<UEvent> ParseKernelUEvent(std::string_view datagram, std::uint32_t senderPort);

class UEventSource {
public:
    // Datagrams longer than this are dropped whole (the kernel's event buffer holds 2048 bytes).
    static constexpr std::size_t kMaxDatagram = 8192;

    virtual ~UEventSource();
    UEventSource(const UEventSource&) = delete;
    UEventSource& operator=(const UEventSource&) = delete;

    // The window receives message (first parameter the descriptor, low word of the second kFdRead) on its
    // thread whenever a datagram waits, until the source is gone.
    bool Attach(Hwnd window, std::uint32_t message);
    // Takes the next waiting datagram without waiting; false when none waits.
    bool Receive(std::string& datagram, std::uint32_t& senderPort);

protected:
    explicit UEventSource(UniqueFd fd) : fd_(std::move(fd)) {}
    // One receive: the byte count (-1 with errno), MSG_TRUNC in flags when the datagram was longer.
    virtual long ReceiveOne(char* buffer, std::size_t size, int& flags, std::uint32_t& senderPort) = 0;
    int Fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

// The kernel's device events; nothing, with a reason in error, when the socket cannot be opened.
std::unique_ptr<UEventSource> OpenKernelUEvents(std::string& error);

// Tests: a source whose datagrams the test writes, each with the sender port id it should seem to have.
class UEventPair {
public:
    UEventPair();
    UEventPair(const UEventPair&) = delete;
    UEventPair& operator=(const UEventPair&) = delete;

    // The receiving end (once).
    std::unique_ptr<UEventSource> TakeSource();
    bool Send(std::string_view datagram, std::uint32_t senderPort = 0);

private:
    UniqueFd send_, receive_;
};

// A sysfs attribute of a device (sysRoot + devpath + "/" + name) without its line end; empty when it cannot
// be read or the devpath is not a plain path below /devices.
std::string ReadDeviceAttribute(const std::string& sysRoot, const std::string& devpath, const std::string& name);

// The storage devices of a USB device: the devpaths of the SCSI device folders that hold a block device
// ("block" folder) below one of its interfaces ("<name>:<config>.<interface>"), in a host and a target
// folder, as the usb-storage and uas drivers lay them out; sorted, and empty for a device that is no storage.
// Their "vendor" and "model" attributes name the storage device.
std::vector<std::string> UsbStorageDevices(const std::string& sysRoot, const std::string& devpath);

// The devpaths of the USB devices present now (the entries of bus/usb/devices whose DEVTYPE is usb_device).
std::vector<std::string> PresentUsbDevices(const std::string& sysRoot);

}  // namespace plat
