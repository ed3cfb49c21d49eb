// The kernel's device events: what a datagram holds, who may send one, and the sysfs attributes.
#include "platform/UEvents.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/SkipOrFail.h"
#include "support/TempDir.h"

namespace {

using namespace std::string_literals;

const std::string kDevice = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";

std::string Add()
{
    return "add@" + kDevice + "\0ACTION=add\0DEVPATH="s + kDevice +
           "\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0PRODUCT=781/5567/100\0SEQNUM=4121\0"s;
}

}  // namespace

TEST(UEvents, OnlyWholeEventsOfTheKernelAreRead)
{
    const struct {
        const char* name;
        std::string datagram;
        std::uint32_t sender;
        bool read;
    } cases[] = {
        {"an arrival from the kernel", Add(), 0, true},
        {"the same from a process", Add(), 4711, false},
        {"the same from udev's daemon", "libudev\0\xfe\xed\xca\xfe"s + Add(), 0, false},
        {"cut short", Add().substr(0, Add().size() - 3), 0, false},
        {"no header", "ACTION=add\0DEVPATH=/devices/x\0SUBSYSTEM=usb\0"s, 0, false},
        {"a header that disagrees", "add@/devices/other\0ACTION=add\0DEVPATH="s + kDevice + "\0SUBSYSTEM=usb\0"s, 0,
         false},
        {"no subsystem", "add@/devices/x\0ACTION=add\0DEVPATH=/devices/x\0"s, 0, false},
        {"a text without =", "add@/devices/x\0ACTION=add\0DEVPATH=/devices/x\0SUBSYSTEM=usb\0junk\0"s, 0, false},
        {"a header alone", "add@/devices/x\0"s, 0, false},
        {"empty", "", 0, false},
    };
    for (const auto& c : cases) {
        const std::optional<plat::UEvent> event = plat::ParseKernelUEvent(c.datagram, c.sender);
        EXPECT_EQ(event.has_value(), c.read) << c.name;
    }
    const plat::UEvent event = *plat::ParseKernelUEvent(Add(), 0);
    EXPECT_EQ(event.action, "add");
    EXPECT_EQ(event.devpath, kDevice);
    EXPECT_EQ(event.subsystem, "usb");
    EXPECT_EQ(event.devtype, "usb_device");
    EXPECT_EQ(event.Value("PRODUCT"), "781/5567/100");
    EXPECT_EQ(event.Value("MISSING"), "");
    EXPECT_EQ(event.values.size(), 6u);
}

TEST(UEvents, ThePairDeliversEachDatagramWithItsSenderAndDropsOversizeOnes)
{
    plat::UEventPair pair;
    std::unique_ptr<plat::UEventSource> source = pair.TakeSource();
    ASSERT_TRUE(source);
    EXPECT_FALSE(pair.TakeSource());
    ASSERT_TRUE(pair.Send(Add(), 0));
    ASSERT_TRUE(pair.Send(std::string(plat::UEventSource::kMaxDatagram + 1, 'x'), 0));
    ASSERT_TRUE(pair.Send("second", 99));
    std::string datagram;
    std::uint32_t sender = 1;
    ASSERT_TRUE(source->Receive(datagram, sender));
    EXPECT_EQ(datagram, Add());
    EXPECT_EQ(sender, 0u);
    ASSERT_TRUE(source->Receive(datagram, sender));  // the oversize one is passed over
    EXPECT_EQ(datagram, "second");
    EXPECT_EQ(sender, 99u);
    EXPECT_FALSE(source->Receive(datagram, sender));  // nothing waits: no block
}

TEST(UEvents, TheKernelSourceOpensForReceivingOnly)
{
    std::string error;
    std::unique_ptr<plat::UEventSource> source = plat::OpenKernelUEvents(error);
    if (!source) VUQ_SKIP_OR_FAIL("the kernel's device events cannot be joined here: " + error);
    std::string datagram;
    std::uint32_t sender = 0;
    // Whatever a device does meanwhile, the receive never blocks.
    while (source->Receive(datagram, sender)) {
    }
    SUCCEED();
}

TEST(UEvents, AttributesAreReadOnlyBelowDevices)
{
    TempDir sys;
    std::filesystem::create_directories(sys.Path() + kDevice);
    TempDir::WriteFile(sys.Path() + kDevice + "/product", "Cruzer Blade\n");
    TempDir::WriteFile(sys / "secret", "no");
    EXPECT_EQ(plat::ReadDeviceAttribute(sys.Path(), kDevice, "product"), "Cruzer Blade");
    EXPECT_EQ(plat::ReadDeviceAttribute(sys.Path(), kDevice, "missing"), "");
    for (const std::string& devpath :
         {"/devices/../secret"s, "/devices/./x"s, "/devices//x"s, "/secret"s, "devices/x"s, "/devices/a\nb"s})
        EXPECT_EQ(plat::ReadDeviceAttribute(sys.Path(), devpath, "product"), "") << devpath;
    EXPECT_EQ(plat::ReadDeviceAttribute(sys.Path(), "/devices", "../secret"), "");
}

TEST(UEvents, ThePresentUsbDevicesAreTheUsbDevicesOfTheBus)
{
    TempDir sys;
    const std::string hub = "/devices/pci0000:00/0000:00:14.0/usb1";
    for (const auto& [kernel, devtype] :
         {std::pair{"usb1", "usb_device"}, {"1-2", "usb_device"}, {"1-2:1.0", "usb_interface"}}) {
        const std::string devpath = std::string(kernel) == "usb1" ? hub : hub + "/" + kernel;
        std::filesystem::create_directories(sys.Path() + devpath);
        TempDir::WriteFile(sys.Path() + devpath + "/uevent", "MAJOR=189\nDEVTYPE="s + devtype + "\nDRIVER=usb\n");
        std::filesystem::create_directories(sys / "bus/usb/devices");
        std::filesystem::create_directory_symlink("../../.." + devpath, sys / ("bus/usb/devices/"s + kernel));
    }
    // A link that leaves the tree is passed over.
    std::filesystem::create_directory_symlink("/", sys / "bus/usb/devices/away");
    std::vector<std::string> present = plat::PresentUsbDevices(sys.Path());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, (std::vector<std::string>{hub, hub + "/1-2"}));
}
