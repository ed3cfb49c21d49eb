// A fake hidraw tree for tests on machines without HID devices: a sysfs tree laid out as the kernel lays it
// out for USB HID interfaces (<root>/sys/class/hidraw/hidrawN linking into
// devices/.../<usb interface>/<hid device>/hidraw/hidrawN, with the HID device's uevent and the interface's
// bInterfaceNumber), and device nodes answered by the calls the hidraw backend makes: each open of a node
// is one end of a fresh SOCK_SEQPACKET socket pair (one report per packet, as hidraw reads and writes),
// and the ioctls get the device's canned identity and report descriptor.
//
// The device side of every open stays open until the tree goes, so a peer never sees its descriptor number
// reused; Peers lists them. The tree is safe to use from several threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Hidraw.h"

namespace tools {

// The report descriptor of a vendor-defined device with 64-byte input and output reports.
std::vector<std::uint8_t> VendorReportDescriptor64();

struct XFakeHidDevice {
    std::uint32_t Bus = 0x03;  // USB
    std::uint16_t Vendor = 0x04C5;
    std::uint16_t Product = 0x1307;
    int Interface = 0;  // bInterfaceNumber; negative: the device has none
    std::vector<std::uint8_t> Descriptor = VendorReportDescriptor64();
    bool DescriptorFails = false;  // HIDIOCGRDESC answers EIO
};

class FakeHidraw : public plat::HidrawCalls {
public:
    // Lays out <root>/sys and <root>/dev (the root must exist).
    explicit FakeHidraw(std::string root);
    ~FakeHidraw() override;
    FakeHidraw(const FakeHidraw&) = delete;
    FakeHidraw& operator=(const FakeHidraw&) = delete;

    // Adds a device as the next node hidrawN; N is returned.
    int Add(const XFakeHidDevice& device);
    // The settings that point a hidraw backend at this tree.
    plat::HidrawSettings Settings();

    int Open(const std::string& node, int flags) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;

    struct XPeer {
        int Device;  // N of hidrawN
        int Fd;      // the device's end of the pair
    };
    std::vector<XPeer> Peers();
    // On the device side of the node's last open: sends one input report, or takes the next report the host
    // wrote (empty when there is none). For tests that play the device themselves.
    bool Send(int device, const std::vector<std::uint8_t>& report);
    std::vector<std::uint8_t> Receive(int device);
    // Pulls the device out: the device side of every open shuts down, so the host's writes fail and its
    // reads see the end.
    void Unplug(int device);
    // How often the node was opened, and the flags of its last open.
    int Opens(int device);
    int LastFlags(int device);
    // Set whenever a node is opened.
    plat::Event& Opened() { return opened_; }

private:
    int LastPeer(int device);

    struct Node {
        XFakeHidDevice Device;
        int Opens = 0;
        int LastFlags = 0;
    };
    struct HostEnd {
        int Fd;
        int Device;
    };

    std::string root_;
    std::mutex lock_;
    std::vector<Node> nodes_;
    std::vector<HostEnd> hostEnds_;  // the last device each host descriptor was opened on
    std::vector<XPeer> peers_;
    plat::Event opened_{plat::Event::ManualReset};
};

}  // namespace tools
