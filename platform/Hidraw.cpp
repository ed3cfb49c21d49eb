#include "platform/Hidraw.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "platform/HidReportDescriptor.h"
#include "platform/UniqueFd.h"

namespace plat {

namespace {

constexpr unsigned kBusUsb = 0x03;
constexpr std::size_t kSysfsLimit = 4096;
const std::string kNodePrefix = "hidraw";

// Digits only, at most four of them (the kernel numbers its nodes far below that).
bool ParseNodeNumber(const std::string& text, unsigned& number)
{
    if (text.empty() || text.size() > 4) return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// A field of hex digits (at most max_digits of them, at least one).
bool ParseHex(const std::string& text, std::size_t max_digits, unsigned long& value)
{
    if (text.empty() || text.size() > max_digits) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    return true;
}

std::string TrimLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

struct HidId {
    unsigned long Bus = 0, Vendor = 0, Product = 0;
};

// HID_ID=0003:000004C5:00001307 from a HID device's uevent.
bool ReadHidId(const std::string& uevent_path, HidId& id)
{
    std::string text;
    if (ReadWholeFile(uevent_path, text, kSysfsLimit) != 0) return false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("HID_ID=", 0) != 0) continue;
        const std::string value = line.substr(7);
        const std::size_t c1 = value.find(':');
        const std::size_t c2 = c1 == std::string::npos ? c1 : value.find(':', c1 + 1);
        if (c2 == std::string::npos) return false;
        return ParseHex(value.substr(0, c1), 8, id.Bus) && ParseHex(value.substr(c1 + 1, c2 - c1 - 1), 8, id.Vendor) &&
               ParseHex(value.substr(c2 + 1), 8, id.Product) && id.Vendor <= 0xFFFF && id.Product <= 0xFFFF;
    }
    return false;
}

std::string Hex4(unsigned long value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04lx", value);
    return text;
}

// The vendor and product ids a path text names ("hid#vid_04c5&pid_1307...").
bool ParsePathIds(const std::string& path, unsigned long& vendor, unsigned long& product)
{
    static const std::string head = "hid#vid_";
    if (path.rfind(head, 0) != 0 || path.size() < head.size() + 13) return false;
    if (path.compare(head.size() + 4, 5, "&pid_") != 0) return false;
    return ParseHex(path.substr(head.size(), 4), 4, vendor) && ParseHex(path.substr(head.size() + 9, 4), 4, product);
}

class HidrawDevice : public HidDevice {
public:
    HidrawDevice(UniqueFd fd, HidAttributes attributes, std::vector<std::uint8_t> descriptor, bool haveDescriptor,
                 bool numbered)
        : fd_(std::move(fd)),
          attributes_(attributes),
          descriptor_(std::move(descriptor)),
          haveDescriptor_(haveDescriptor),
          numbered_(numbered)
    {
    }
    bool GetAttributes(HidAttributes& attributes) override
    {
        attributes = attributes_;
        return true;
    }

    bool GetReportDescriptor(std::vector<std::uint8_t>& descriptor) override
    {
        if (!haveDescriptor_) return false;
        descriptor = descriptor_;
        return true;
    }

    HidIo Write(std::span<const std::uint8_t> report, int& error) override
    {
        for (;;) {
            const ssize_t n = ::write(fd_.get(), report.data(), report.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = errno;
                return HidIo::Failed;
            }
            if (static_cast<std::size_t>(n) != report.size()) {
                error = EIO;
                return HidIo::Failed;
            }
            return HidIo::Done;
        }
    }

    HidIo Read(std::span<std::uint8_t> report, std::size_t& count, int& error) override
    {
        count = 0;
        if (report.empty()) return HidIo::WouldBlock;
        // Unnumbered reports come without their id: read them in behind the 0 that stands for it.
        const std::size_t offset = numbered_ ? 0 : 1;
        for (;;) {
            const ssize_t n = ::read(fd_.get(), report.data() + offset, report.size() - offset);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HidIo::WouldBlock;
            if (n <= 0) {
                error = n == 0 ? ENODEV : errno;  // an end of file: the device has gone
                return HidIo::Failed;
            }
            if (!numbered_) report[0] = 0;
            count = static_cast<std::size_t>(n) + offset;
            return HidIo::Done;
        }
    }

    bool Flush() override
    {
        std::uint8_t scratch[4096];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd_.get(), scratch, sizeof scratch);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            ok = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
        // What was dropped may have held card data.
        ::explicit_bzero(scratch, sizeof scratch);
        return ok;
    }

private:
    UniqueFd fd_;
    HidAttributes attributes_;
    std::vector<std::uint8_t> descriptor_;
    bool haveDescriptor_;
    bool numbered_;
};

}  // namespace

int HidrawCalls::Open(const std::string& node, int flags) { return ::open(node.c_str(), flags); }

int HidrawCalls::Ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

HidrawBackend::HidrawBackend(HidrawSettings settings) : settings_(std::move(settings)) {}

std::vector<std::string> HidrawBackend::Enumerate()
{
    const std::string folder = settings_.SysRoot + "/class/hidraw";
    std::vector<unsigned> nodes;
    for (const FolderEntry& entry : ListFolder(folder)) {
        unsigned number;
        if (entry.Name.rfind(kNodePrefix, 0) == 0 && ParseNodeNumber(entry.Name.substr(kNodePrefix.size()), number))
            nodes.push_back(number);
    }
    std::sort(nodes.begin(), nodes.end());

    std::vector<std::string> paths;
    for (unsigned number : nodes) {
        const std::string name = kNodePrefix + std::to_string(number);
        const std::string device = folder + "/" + name + "/device";
        HidId id;
        if (!ReadHidId(device + "/uevent", id)) continue;
        std::string path = "hid#vid_" + Hex4(id.Vendor) + "&pid_" + Hex4(id.Product);
        std::string interface;
        unsigned long number_read;
        if (id.Bus == kBusUsb && ReadWholeFile(device + "/../bInterfaceNumber", interface, kSysfsLimit) == 0 &&
            ParseHex(TrimLine(interface), 2, number_read)) {
            path += "&mi_" + Hex4(number_read).substr(2);
        }
        paths.push_back(path + "#" + name);
    }
    return paths;
}

std::unique_ptr<HidDevice> HidrawBackend::Open(const std::string& path, int& error)
{
    HidrawCalls& calls = settings_.Calls ? *settings_.Calls : systemCalls_;
    const std::size_t hash = path.rfind('#');
    unsigned number = 0;
    unsigned long vendor = 0, product = 0;
    if (hash == std::string::npos || path.compare(hash + 1, kNodePrefix.size(), kNodePrefix) != 0 ||
        !ParseNodeNumber(path.substr(hash + 1 + kNodePrefix.size()), number) || !ParsePathIds(path, vendor, product)) {
        error = EINVAL;
        return nullptr;
    }
    UniqueFd owned(calls.Open(settings_.DevRoot + "/" + kNodePrefix + std::to_string(number),
                              O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    const int fd = owned.get();
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    auto fail = [&](int e) -> std::unique_ptr<HidDevice> {
        error = e;
        return nullptr;
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);

    hidraw_devinfo info{};
    if (calls.Ioctl(fd, HIDIOCGRAWINFO, &info) < 0) return fail(errno);
    const auto infoVendor = static_cast<std::uint16_t>(info.vendor);
    const auto infoProduct = static_cast<std::uint16_t>(info.product);
    // The node may have been given to another device since the path was listed.
    if (infoVendor != vendor || infoProduct != product) return fail(ENODEV);

    std::vector<std::uint8_t> descriptor;
    bool haveDescriptor = false;
    int size = 0;
    if (calls.Ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size >= 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
        auto block = std::make_unique<hidraw_report_descriptor>();
        block->size = static_cast<__u32>(size);
        if (calls.Ioctl(fd, HIDIOCGRDESC, block.get()) == 0) {
            descriptor.assign(block->value, block->value + size);
            haveDescriptor = true;
        }
    }
    HidReportLengths lengths;
    const bool numbered = haveDescriptor && ParseReportDescriptor(descriptor, lengths) && lengths.Numbered;
    return std::make_unique<HidrawDevice>(std::move(owned), HidAttributes{infoVendor, infoProduct, 0},
                                          std::move(descriptor), haveDescriptor, numbered);
}

}  // namespace plat
