#include "tools/hidreader/FakeHidraw.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tools {

namespace fs = std::filesystem;

namespace {

std::string Hex(unsigned value, int digits, bool upper)
{
    char text[16];
    std::snprintf(text, sizeof text, upper ? "%0*X" : "%0*x", digits, value);
    return text;
}

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::vector<std::uint8_t> VendorReportDescriptor64()
{
    return {0x06, 0x00, 0xFF,  // usage page (vendor defined 0xFF00)
            0x09, 0x01,        // usage 1
            0xA1, 0x01,        // collection (application)
            0x15, 0x00,        //   logical minimum 0
            0x26, 0xFF, 0x00,  //   logical maximum 255
            0x75, 0x08,        //   report size 8
            0x95, 0x40,        //   report count 64
            0x09, 0x01,        //   usage 1
            0x81, 0x02,        //   input (data, variable, absolute)
            0x95, 0x40,        //   report count 64
            0x09, 0x01,        //   usage 1
            0x91, 0x02,        //   output (data, variable, absolute)
            0xC0};             // end collection
}

FakeHidraw::FakeHidraw(std::string root) : root_(std::move(root))
{
    fs::create_directories(root_ + "/sys/class/hidraw");
    fs::create_directories(root_ + "/sys/devices");
    fs::create_directories(root_ + "/dev");
}

FakeHidraw::~FakeHidraw()
{
    for (const XPeer& peer : peers_) ::close(peer.Fd);
}

int FakeHidraw::Add(const XFakeHidDevice& device)
{
    std::lock_guard guard(lock_);
    const int n = static_cast<int>(nodes_.size());
    const std::string name = "hidraw" + std::to_string(n);
    const std::string hidName = Hex(device.Bus, 4, true) + ":" + Hex(device.Vendor, 4, true) + ":" +
                                Hex(device.Product, 4, true) + "." + Hex(static_cast<unsigned>(n + 1), 4, true);

    // USB: the HID device sits under its USB interface; anything else under a virtual parent.
    fs::path parent;
    if (device.Interface >= 0) {
        const std::string port = "1-" + std::to_string(n + 1);
        parent = fs::path(root_) / "sys/devices/pci0000:00/0000:00:14.0/usb1" / port /
                 (port + ":1." + std::to_string(device.Interface));
        fs::create_directories(parent);
        WriteText(parent / "bInterfaceNumber", Hex(static_cast<unsigned>(device.Interface), 2, false) + "\n");
    } else {
        parent = fs::path(root_) / "sys/devices/virtual/misc" / ("hid-" + std::to_string(n));
        fs::create_directories(parent);
    }
    const fs::path hid = parent / hidName;
    const fs::path node = hid / "hidraw" / name;
    fs::create_directories(node);
    WriteText(hid / "uevent", "DRIVER=hid-generic\nHID_ID=" + Hex(device.Bus, 4, true) + ":" +
                                  Hex(device.Vendor, 8, true) + ":" + Hex(device.Product, 8, true) +
                                  "\nHID_NAME=Fake HID device\nMODALIAS=hid:b" + Hex(device.Bus, 4, true) + "\n");
    WriteText(node / "uevent", "MAJOR=240\nMINOR=" + std::to_string(n) + "\nDEVNAME=" + name + "\n");
    fs::create_directory_symlink("../..", node / "device");
    fs::create_directory_symlink(fs::relative(node, fs::path(root_) / "sys/class/hidraw"),
                                 fs::path(root_) / "sys/class/hidraw" / name);
    nodes_.push_back(Node{device});
    return n;
}

plat::HidrawSettings FakeHidraw::Settings() { return plat::HidrawSettings{root_ + "/sys", root_ + "/dev", this}; }

int FakeHidraw::Open(const std::string& node, int flags)
{
    std::lock_guard guard(lock_);
    const std::string prefix = root_ + "/dev/hidraw";
    int n = -1;
    if (node.rfind(prefix, 0) == 0) {
        const std::string digits = node.substr(prefix.size());
        if (!digits.empty() && digits.size() < 4 && std::all_of(digits.begin(), digits.end(), ::isdigit))
            n = std::stoi(digits);
    }
    if (n < 0 || n >= static_cast<int>(nodes_.size())) {
        errno = ENOENT;
        return -1;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    if (flags & O_NONBLOCK) ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    std::erase_if(hostEnds_, [&](const HostEnd& h) { return h.Fd == pair[0]; });
    hostEnds_.push_back(HostEnd{pair[0], n});
    peers_.push_back(XPeer{n, pair[1]});
    ++nodes_[n].Opens;
    nodes_[n].LastFlags = flags;
    opened_.Set();
    return pair[0];
}

int FakeHidraw::Ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard guard(lock_);
    auto host = std::find_if(hostEnds_.begin(), hostEnds_.end(), [&](const HostEnd& h) { return h.Fd == fd; });
    if (host == hostEnds_.end()) {
        errno = ENOTTY;
        return -1;
    }
    const XFakeHidDevice& device = nodes_[host->Device].Device;
    if (request == HIDIOCGRAWINFO) {
        auto* info = static_cast<hidraw_devinfo*>(arg);
        info->bustype = device.Bus;
        info->vendor = static_cast<__s16>(device.Vendor);
        info->product = static_cast<__s16>(device.Product);
        return 0;
    }
    if (request == HIDIOCGRDESCSIZE) {
        *static_cast<int*>(arg) = static_cast<int>(device.Descriptor.size());
        return 0;
    }
    if (request == HIDIOCGRDESC) {
        if (device.DescriptorFails) {
            errno = EIO;
            return -1;
        }
        auto* block = static_cast<hidraw_report_descriptor*>(arg);
        if (block->size > HID_MAX_DESCRIPTOR_SIZE) {
            errno = EINVAL;
            return -1;
        }
        const std::size_t n = std::min<std::size_t>(block->size, device.Descriptor.size());
        std::memcpy(block->value, device.Descriptor.data(), n);
        return 0;
    }
    errno = EINVAL;
    return -1;
}

std::vector<FakeHidraw::XPeer> FakeHidraw::Peers()
{
    std::lock_guard guard(lock_);
    return peers_;
}

bool FakeHidraw::Send(int device, const std::vector<std::uint8_t>& report)
{
    const int fd = LastPeer(device);
    return fd >= 0 && ::send(fd, report.data(), report.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(report.size());
}

std::vector<std::uint8_t> FakeHidraw::Receive(int device)
{
    std::vector<std::uint8_t> report(4096);
    const int fd = LastPeer(device);
    const ssize_t n = fd < 0 ? -1 : ::recv(fd, report.data(), report.size(), MSG_DONTWAIT);
    report.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return report;
}

int FakeHidraw::LastPeer(int device)
{
    std::lock_guard guard(lock_);
    for (auto peer = peers_.rbegin(); peer != peers_.rend(); ++peer)
        if (peer->Device == device) return peer->Fd;
    return -1;
}

void FakeHidraw::Unplug(int device)
{
    std::lock_guard guard(lock_);
    for (const XPeer& peer : peers_)
        if (peer.Device == device) ::shutdown(peer.Fd, SHUT_RDWR);
}

int FakeHidraw::Opens(int device)
{
    std::lock_guard guard(lock_);
    return nodes_.at(device).Opens;
}

int FakeHidraw::LastFlags(int device)
{
    std::lock_guard guard(lock_);
    return nodes_.at(device).LastFlags;
}

}  // namespace tools
