#include "platform/TextEscape.h"
#include "platform/UEvents.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/Files.h"

namespace plat {

namespace {

// The kernel's multicast group of device events.
constexpr std::uint32_t kKernelEventGroup = 1;
// Sysfs attributes are at most one page.
constexpr std::size_t kAttributeLimit = 4096;

// A plain path below /devices: no empty, "." or ".." component and no control character.
bool PlainDevicePath(const std::string& devpath)
{
    if (devpath.rfind("/devices/", 0) != 0) return false;
    std::size_t start = 1;
    while (start <= devpath.size()) {
        std::size_t end = devpath.find('/', start);
        if (end == std::string::npos) end = devpath.size();
        const std::string_view part(devpath.data() + start, end - start);
        if (part.empty() || part == "." || part == ".." || HasControlCharacter(part)) return false;
        start = end + 1;
    }
    return true;
}

class NetlinkSource : public UEventSource {
public:
    explicit NetlinkSource(UniqueFd fd) : UEventSource(std::move(fd)) {}

protected:
    long ReceiveOne(char* buffer, std::size_t size, int& flags, std::uint32_t& senderPort) override
    {
        sockaddr_nl from{};
        iovec iov{buffer, size};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(Fd(), &msg, MSG_DONTWAIT);
        flags = msg.msg_flags;
        // A datagram without a netlink sender address cannot be the kernel's.
        senderPort = msg.msg_namelen >= sizeof from && from.nl_family == AF_NETLINK ? from.nl_pid : UINT32_MAX;
        return n;
    }
};

// The test pair: each datagram carries its pretended sender port id in its first four bytes.
class PairSource : public UEventSource {
public:
    explicit PairSource(UniqueFd fd) : UEventSource(std::move(fd)) {}

protected:
    long ReceiveOne(char* buffer, std::size_t size, int& flags, std::uint32_t& senderPort) override
    {
        iovec iov[2] = {{&senderPort, sizeof senderPort}, {buffer, size}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = 2;
        const ssize_t n = ::recvmsg(Fd(), &msg, MSG_DONTWAIT);
        flags = msg.msg_flags;
        if (n < 0) return -1;
        if (static_cast<std::size_t>(n) < sizeof senderPort) {
            senderPort = UINT32_MAX;
            return 0;
        }
        return static_cast<long>(n - static_cast<ssize_t>(sizeof senderPort));
    }
};

}  // namespace

std::string UEvent::Value(std::string_view key) const
{
    for (const auto& [k, v] : values)
        if (k == key) return v;
    return {};
}

std::optional<UEvent> ParseKernelUEvent(std::string_view datagram, std::uint32_t senderPort)
{
    if (senderPort != 0 || datagram.empty() || datagram.back() != '\0') return std::nullopt;
    std::vector<std::string_view> texts;
    std::size_t start = 0;
    while (start < datagram.size()) {
        const std::size_t end = datagram.find('\0', start);
        texts.push_back(datagram.substr(start, end - start));
        start = end + 1;
    }
    const std::size_t at = texts.front().find('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;

    UEvent event;
    for (std::size_t i = 1; i < texts.size(); ++i) {
        const std::size_t eq = texts[i].find('=');
        if (eq == std::string_view::npos || eq == 0) return std::nullopt;
        event.values.emplace_back(std::string(texts[i].substr(0, eq)), std::string(texts[i].substr(eq + 1)));
    }
    event.action = event.Value("ACTION");
    event.devpath = event.Value("DEVPATH");
    event.subsystem = event.Value("SUBSYSTEM");
    event.devtype = event.Value("DEVTYPE");
    if (event.action.empty() || event.devpath.empty() || event.subsystem.empty()) return std::nullopt;
    if (texts.front() != event.action + "@" + event.devpath) return std::nullopt;
    return event;
}

// Unregisters, dropping the queued messages, before the member fd_ closes the socket.
UEventSource::~UEventSource() { AsyncSelect(fd_.get(), 0, 0, 0); }

bool UEventSource::Attach(Hwnd window, std::uint32_t message)
{
    return AsyncSelect(fd_.get(), window, message, kFdRead);
}

bool UEventSource::Receive(std::string& datagram, std::uint32_t& senderPort)
{
    std::string buffer(kMaxDatagram, '\0');
    for (;;) {
        int flags = 0;
        const long n = ReceiveOne(buffer.data(), buffer.size(), flags, senderPort);
        const int error = errno;
        detail::SocketReceived(fd_.get(), 0);  // the next datagram raises the window's message again
        if (n < 0) {
            // ENOBUFS: events were lost while the queue was full; the ones behind still count.
            if (error == EINTR || error == ENOBUFS) continue;
            return false;
        }
        if (flags & MSG_TRUNC) continue;  // longer than any event: dropped whole
        datagram.assign(buffer.data(), static_cast<std::size_t>(n));
        return true;
    }
}

std::unique_ptr<UEventSource> OpenKernelUEvents(std::string& error)
{
    UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
    if (!fd) {
        error = std::string("cannot open the device event socket: ") + std::strerror(errno);
        return nullptr;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelEventGroup;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = std::string("cannot join the kernel's device events: ") + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<NetlinkSource>(std::move(fd));
}

UEventPair::UEventPair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    send_.reset(fds[0]);
    receive_.reset(fds[1]);
}

std::unique_ptr<UEventSource> UEventPair::TakeSource()
{
    if (!receive_) return nullptr;
    return std::make_unique<PairSource>(std::move(receive_));
}

bool UEventPair::Send(std::string_view datagram, std::uint32_t senderPort)
{
    iovec iov[2] = {{&senderPort, sizeof senderPort}, {const_cast<char*>(datagram.data()), datagram.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    return send_ &&
           ::sendmsg(send_.get(), &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof senderPort + datagram.size());
}

std::string ReadDeviceAttribute(const std::string& sysRoot, const std::string& devpath, const std::string& name)
{
    if (!PlainDevicePath(devpath) || name.empty() || name.find('/') != std::string::npos) return {};
    std::string text;
    if (ReadWholeFile(sysRoot + devpath + "/" + name, text, kAttributeLimit) != 0) return {};
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::vector<std::string> UsbStorageDevices(const std::string& sysRoot, const std::string& devpath)
{
    std::vector<std::string> devices;
    if (!PlainDevicePath(devpath)) return devices;
    // The sub-folders (not links) of a device folder whose names begin with the prefix.
    auto folders = [&](const std::string& path, const std::string& prefix) {
        std::vector<std::string> found;
        for (const FolderEntry& entry : ListFolder(sysRoot + path)) {
            struct stat info {};
            if (entry.Name.rfind(prefix, 0) == 0 && ::lstat((sysRoot + path + "/" + entry.Name).c_str(), &info) == 0 &&
                S_ISDIR(info.st_mode))
                found.push_back(path + "/" + entry.Name);
        }
        return found;
    };
    for (const std::string& interface : folders(devpath, devpath.substr(devpath.rfind('/') + 1) + ":"))
        for (const std::string& host : folders(interface, "host"))
            for (const std::string& target : folders(host, "target"))
                for (const std::string& device : folders(target, ""))
                    if (!folders(device, "block").empty()) devices.push_back(device);
    std::sort(devices.begin(), devices.end());
    return devices;
}

std::vector<std::string> PresentUsbDevices(const std::string& sysRoot)
{
    std::vector<std::string> devices;
    char rootBuffer[PATH_MAX];
    if (!::realpath(sysRoot.c_str(), rootBuffer)) return devices;
    const std::string root = std::strcmp(rootBuffer, "/") == 0 ? "" : rootBuffer;
    const std::string folder = sysRoot + "/bus/usb/devices";
    for (const FolderEntry& entry : ListFolder(folder)) {
        char target[PATH_MAX];
        if (!::realpath((folder + "/" + entry.Name).c_str(), target)) continue;
        const std::string resolved = target;
        if (resolved.compare(0, root.size(), root) != 0) continue;
        const std::string devpath = resolved.substr(root.size());
        const std::string uevent = "\n" + ReadDeviceAttribute(sysRoot, devpath, "uevent") + "\n";
        if (uevent.find("\nDEVTYPE=usb_device\n") != std::string::npos) devices.push_back(devpath);
    }
    return devices;
}

}  // namespace plat
