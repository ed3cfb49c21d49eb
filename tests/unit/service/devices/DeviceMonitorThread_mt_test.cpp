// The device thread over a socket pair of kernel datagrams and a sysfs tree of the test's own.
#include "service/devices/DeviceMonitorThread.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/DateTime.h"
#include "platform/Clock.h"
#include "platform/UEvents.h"
#include "service/ThreadFactory.h"
#include "support/GatewayLink.h"
#include "support/LogCapture.h"
#include "support/Pump.h"
#include "support/TempDir.h"

namespace {

using namespace std::string_literals;

const std::string kBus = "/devices/pci0000:00/0000:00:14.0/usb1";
const std::string kStick = kBus + "/1-2";       // arrives during the test
const std::string kKeyboard = kBus + "/1-1.4";  // present when the monitor starts

std::string Datagram(const std::string& action, const std::string& devpath, const std::string& subsystem = "usb",
                     const std::string& devtype = "usb_device", const std::string& product = "781/5567/100")
{
    std::string d = action + "@" + devpath + "\0ACTION="s + action + "\0DEVPATH="s + devpath + "\0SUBSYSTEM="s +
                    subsystem + "\0"s;
    if (!devtype.empty()) d += "DEVTYPE=" + devtype + "\0"s;
    return d + "PRODUCT=" + product + "\0SEQNUM=77\0"s;
}

class DeviceMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        Device(kKeyboard, "USB Keyboard", "Logitech", "046d", "c31c");
        std::filesystem::create_directories(sys / "bus/usb/devices");
        std::filesystem::create_directory_symlink("../../.." + kKeyboard, sys / "bus/usb/devices/1-1.4");
    }

    void Device(const std::string& devpath, const std::string& product, const std::string& manufacturer,
                const std::string& vendor, const std::string& id)
    {
        const std::string folder = sys.Path() + devpath;
        std::filesystem::create_directories(folder);
        TempDir::WriteFile(folder + "/uevent", "DEVTYPE=usb_device\n");
        if (!product.empty()) TempDir::WriteFile(folder + "/product", product + "\n");
        if (!manufacturer.empty()) TempDir::WriteFile(folder + "/manufacturer", manufacturer + "\n");
        TempDir::WriteFile(folder + "/idVendor", vendor + "\n");
        TempDir::WriteFile(folder + "/idProduct", id + "\n");
    }

    // A storage device below the USB device, as usb-storage lays it out: interface, host, target, SCSI device
    // with its vendor and model (padded with blanks, as the kernel gives them) and, unless told, its disk.
    void Storage(const std::string& devpath, const std::string& vendor, const std::string& model, bool disk = true)
    {
        const std::string name = devpath.substr(devpath.rfind('/') + 1);
        const std::string scsi = sys.Path() + devpath + "/" + name + ":1.0/host6/target6:0:0/6:0:0:0";
        std::filesystem::create_directories(scsi);
        TempDir::WriteFile(scsi + "/vendor",
                           vendor + std::string(8 - std::min<std::size_t>(8, vendor.size()), ' ') + "\n");
        TempDir::WriteFile(scsi + "/model", model + "    \n");
        if (disk) std::filesystem::create_directories(scsi + "/block/sdb");
    }

    void Start()
    {
        XUsbMonitorSetup setup;
        setup.SysRoot = sys.Path();
        setup.OpenSource = [this] { return pair.TakeSource(); };
        thread = std::make_unique<ZDeviceMonitorThread>(
            "Device", [this](const ZVuqApiBuf& r) { alerts.Add(r); }, setup);
        thread->Resume();
        ASSERT_TRUE(thread->WaitForStartup());
    }

    void TearDown() override
    {
        if (!thread) return;
        thread->Terminate();
        thread->WaitFor();
        EXPECT_TRUE(thread->Ended());
    }

    // The alert texts, once n alerts have come.
    std::vector<std::string> Texts(std::size_t n)
    {
        EXPECT_TRUE(alerts.WaitCount(n));
        std::vector<std::string> texts;
        for (const ZVuqApiBuf& r : alerts.Records()) texts.push_back(r.AlertText());
        return texts;
    }

    plat::ScopedFakeClock clock;  // 2013-03-15 10:00 in the tests' zone (UTC)
    LogCapture log;
    TempDir sys;
    plat::UEventPair pair;
    RecordRecorder alerts;
    std::unique_ptr<ZDeviceMonitorThread> thread;
};

TEST_F(DeviceMonitor, EachArrivalAndRemovalOfAUsbDeviceBecomesOneAlert)
{
    Start();
    Device(kStick, "Cruzer Blade", "SanDisk Corp.", "0781", "5567");
    Storage(kStick, "SanDisk", "Cruzer Blade");
    const struct {
        const char* name;
        std::string datagram;
        std::uint32_t sender;
        const char* alert;      // nullptr: none
        std::string gone = {};  // a device sysfs has forgotten before the datagram comes
    } cases[] = {
        {"an arrival", Datagram("add", kStick), 0,
         "Device Inserted at 2013-03-15 10:00a 1-2 Device(Cruzer Blade) SanDisk Cruzer Blade"},
        {"an interface of it", Datagram("add", kStick + "/1-2:1.0", "usb", "usb_interface"), 0, nullptr},
        {"another subsystem", Datagram("add", kBus + "/1-2/1-2:1.0/host6", "scsi", "scsi_host"), 0, nullptr},
        {"no device type", Datagram("add", kStick, "usb", ""), 0, nullptr},
        {"a bind", Datagram("bind", kStick), 0, nullptr},
        {"a change", Datagram("change", kStick), 0, nullptr},
        {"an arrival sent by a process", Datagram("add", kStick), 1234, nullptr},
        {"an arrival cut short", Datagram("add", kStick).substr(0, 40), 0, nullptr},
        {"the removal, after sysfs has forgotten it", Datagram("remove", kStick), 0,
         "Device Removed at 2013-03-15 10:00a 1-2 Device(Cruzer Blade) SanDisk Cruzer Blade", kStick},
        {"a device present at the start", Datagram("remove", kKeyboard, "usb", "usb_device", "46d/c31c/110"), 0,
         "Device Removed at 2013-03-15 10:00a 1-1.4 Device(USB Keyboard)", kKeyboard},
        {"the same device removed again", Datagram("remove", kKeyboard, "usb", "usb_device", "46d/c31c/110"), 0,
         "Device Removed at 2013-03-15 10:00a 1-1.4 Device(046d:c31c)"},
        {"a device never seen", Datagram("remove", kBus + "/3-1", "usb", "usb_device", "46d/c52b/1211"), 0,
         "Device Removed at 2013-03-15 10:00a 3-1 Device(046d:c52b)"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        if (!c.gone.empty()) std::filesystem::remove_all(sys.Path() + c.gone);
        ASSERT_TRUE(pair.Send(c.datagram, c.sender)) << c.name;
        if (c.alert) {
            expected.push_back(c.alert);
            EXPECT_EQ(Texts(expected.size()), expected) << c.name;
        }
    }
    // What was passed over produced nothing in between.
    EXPECT_EQ(Texts(expected.size()), expected);

    const std::vector<ZVuqApiBuf> records = alerts.Records();
    EXPECT_EQ(records[0].AlertCode(), 91);
    EXPECT_EQ(records[1].AlertCode(), 92);
    for (const ZVuqApiBuf& r : records) {
        EXPECT_EQ(r.ApiSignature, "$");
        EXPECT_EQ(r.FunctionCode, "C5");
        EXPECT_EQ(r.RequestorReference, "");
        EXPECT_EQ(r.AlertSource(), "VUQ");
        EXPECT_EQ(r.AlertCategory(), "SECURITY");
    }
    // Section 059 as the gateway reads it: source, code, an empty field of 10, the category in 12, two
    // zero numbers of 10 and 4, the text.
    const std::string text = records[0].SaveToText();
    EXPECT_NE(text.find("\x1c"
                        "059VUQ91          SECURITY    00000000000000Device Inserted at 2013-03-15 10:00a 1-2 "
                        "Device(Cruzer Blade) SanDisk Cruzer Blade"),
              std::string::npos)
        << text;
    EXPECT_TRUE(log.Contains("RawDevice(" + kStick + ")"));
}

TEST_F(DeviceMonitor, DeviceStringsAreCleanedAndCut)
{
    Start();
    Device(kStick, "  Evil\x03\x1c\x01Stick\x7f  ", "Maker", "0781", "5567");
    Storage(kStick, "Ma\tker\x1c",
            "\x01"
            "Disk\x03");
    ASSERT_TRUE(pair.Send(Datagram("add", kStick), 0));
    Device(kBus + "/1-4", "", "", "46D", "c52b");
    ASSERT_TRUE(pair.Send(Datagram("add", kBus + "/1-4"), 0));
    const std::vector<std::string> texts = Texts(2);
    EXPECT_EQ(texts[0], "Device Inserted at 2013-03-15 10:00a 1-2 Device(EvilStick) Maker Disk");
    EXPECT_EQ(texts[1], "Device Inserted at 2013-03-15 10:00a 1-4 Device(046D:c52b)");  // no product string

    const struct {
        std::string raw, clean;
    } cases[] = {
        {std::string(600, 'x'), std::string(kMaxUsbText, 'x')},
        {std::string(511, 'p') + "\xc3\xa9tail", std::string(511, 'p')},  // never half a character
        {std::string(510, 'p') + "\xc3\xa9tail", std::string(510, 'p') + "\xc3\xa9"},
        {std::string(511, 'p') + "\xe2\x82\xac", std::string(511, 'p')},
        {"\x01\x02 \x1c\x03", ""},
        {"  a  b  ", "a  b"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanUsbText(c.raw), c.clean) << c.raw.size();
}

// Only a storage device names a USB device: not its manufacturer, not a SCSI device without a disk, not a
// storage device of another USB device below a hub.
TEST_F(DeviceMonitor, AStickIsNamedByItsStorageDeviceAndOtherDevicesAreNot)
{
    Start();
    const std::string hub = kBus + "/1-3", behind = hub + "/1-3.1", empty = kBus + "/1-5";
    Device(hub, "USB Hub", "Genesys", "05e3", "0610");
    Device(behind, "Flash Disk", "Generic", "058f", "6387");
    Storage(behind, "Generic", "Flash Disk");
    Device(empty, "Card Reader", "Realtek", "0bda", "0129");
    Storage(empty, "Generic-", "SD/MMC", false);
    for (const std::string& devpath : {hub, behind, empty}) ASSERT_TRUE(pair.Send(Datagram("add", devpath), 0));
    EXPECT_EQ(Texts(3), (std::vector<std::string>{"Device Inserted at 2013-03-15 10:00a 1-3 Device(USB Hub)",
                                                  "Device Inserted at 2013-03-15 10:00a 1-3.1 Device(Flash Disk) "
                                                  "Generic Flash Disk",
                                                  "Device Inserted at 2013-03-15 10:00a 1-5 Device(Card Reader)"}));
}

// The kernel adds a stick's disk a moment after the stick: the arrival has no name, the removal has.
TEST_F(DeviceMonitor, ADiskAddedAfterItsStickNamesItsRemoval)
{
    Start();
    Device(kStick, "Cruzer Blade", "SanDisk Corp.", "0781", "5567");
    ASSERT_TRUE(pair.Send(Datagram("add", kStick), 0));
    EXPECT_EQ(Texts(1).back(), "Device Inserted at 2013-03-15 10:00a 1-2 Device(Cruzer Blade)");
    Storage(kStick, "SanDisk", "Cruzer Blade");
    const std::string disk = kStick + "/1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
    ASSERT_TRUE(pair.Send(Datagram("add", disk, "block", "disk"), 0));
    ASSERT_TRUE(
        pair.Send(Datagram("add", kBus + "/9-9/9-9:1.0/host7/target7:0:0/7:0:0:0/block/sdc", "block", "disk"), 0));
    // The removal takes the texts kept for the device (sysfs has forgotten it by then).
    ASSERT_TRUE(pair.Send(Datagram("remove", kStick), 0));
    EXPECT_EQ(Texts(2).back(), "Device Removed at 2013-03-15 10:00a 1-2 Device(Cruzer Blade) SanDisk Cruzer Blade");
    EXPECT_EQ(alerts.Count(), 2u);  // the disks made none
}

TEST(DeviceMonitorText, TheTimeRunsOnATwelveHourClock)
{
    const struct {
        int hour, minute;
        const char* stamp;
    } cases[] = {{13, 5, "01:05p"}, {0, 30, "12:30a"}, {12, 0, "12:00p"}, {9, 59, "09:59a"}, {23, 1, "11:01p"}};
    for (const auto& c : cases) {
        const TDateTime at = EncodeDate(2024, 2, 29) + EncodeTime(c.hour, c.minute, 0, 0);
        EXPECT_EQ(ZDeviceMonitorThread::AlertText(true, at, "", "", ""),
                  std::string("Device Inserted at 2024-02-29 ") + c.stamp);
    }
    const TDateTime at = EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 0, 0);
    EXPECT_EQ(ZDeviceMonitorThread::AlertText(false, at, "1-2", "", "Maker"),
              "Device Removed at 2024-02-29 01:05p 1-2 Maker");
    EXPECT_EQ(ZDeviceMonitorThread::AlertText(false, at, "", "Stick", ""),
              "Device Removed at 2024-02-29 01:05p Device(Stick)");
}

TEST_F(DeviceMonitor, WithoutAnEventSourceTheThreadStillRunsAndEnds)
{
    XUsbMonitorSetup setup;
    setup.SysRoot = sys.Path();
    setup.OpenSource = [] { return std::unique_ptr<plat::UEventSource>(); };
    ZDeviceMonitorThread quiet(
        "Device", [this](const ZVuqApiBuf& r) { alerts.Add(r); }, setup);
    quiet.Resume();
    ASSERT_TRUE(quiet.WaitForStartup());
    EXPECT_EQ(quiet.GetState(), XThreadState::Waiting);
    // In its 30 s wait, which the terminate ends.
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    quiet.Terminate();
    quiet.WaitFor();
    EXPECT_EQ(quiet.GetState(), XThreadState::Down);
    EXPECT_TRUE(log.Contains("-terminate-"));
    EXPECT_EQ(alerts.Count(), 0u);
}

TEST_F(DeviceMonitor, AThreadFullOfForeignDatagramsSendsNothingAndStillEndsWhenTold)
{
    Start();
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(pair.Send(Datagram("add", kStick), 4242));
    thread->Terminate();
    thread->WaitFor();
    EXPECT_EQ(alerts.Count(), 0u);
}

TEST(DeviceMonitorFactory, TheServiceMakesTheDeviceThread)
{
    ZThreadFactory factory;
    ZServiceThreadPtr t = factory.CreateDevice([](const ZVuqApiBuf&) {});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetName(), "Device");
    EXPECT_NE(dynamic_cast<ZDeviceMonitorThread*>(t.get()), nullptr);
}

}  // namespace
