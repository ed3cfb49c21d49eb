// The HID backend on Linux hidraw. Enumeration reads sysfs: every <sys>/class/hidraw/hidrawN whose HID
// device's uevent holds HID_ID=<bus>:<vendor>:<product> (hex), and, on USB (bus 0003), the interface number
// from the bInterfaceNumber of the HID device's parent, the USB interface. Opening takes the node
// <dev>/hidrawN with O_RDWR | O_NONBLOCK and an exclusive flock, and checks with HIDIOCGRAWINFO that the
// node still is the device the path names. The report descriptor (HIDIOCGRDESC) tells whether the reports
// are numbered: hidraw leaves the report id out of unnumbered input reports, and Read puts the 0 back in
// front, so every report reads the same way.
//
// The sysfs and device roots and the calls made on device nodes are settings, so that tests run the
// backend over a fake tree whose nodes are socket pairs.
#pragma once

#include <string>

#include "platform/HidDevices.h"

namespace plat {

// The calls the backend makes on device nodes (the system's open and ioctl unless a test answers them).
class HidrawCalls {
public:
    virtual ~HidrawCalls() = default;
    // A descriptor or -1 with errno set.
    virtual int Open(const std::string& node, int flags);
    // The ioctl result, -1 with errno set.
    virtual int Ioctl(int fd, unsigned long request, void* arg);
};

struct HidrawSettings {
    std::string SysRoot = "/sys";
    std::string DevRoot = "/dev";
    HidrawCalls* Calls = nullptr;  // none: the system's
};

class HidrawBackend : public HidBackend {
public:
    explicit HidrawBackend(HidrawSettings settings = {});

    std::vector<std::string> Enumerate() override;
    std::unique_ptr<HidDevice> Open(const std::string& path, int& error) override;

private:
    HidrawSettings settings_;
    HidrawCalls systemCalls_;
};

}  // namespace plat
