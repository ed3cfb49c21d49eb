#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "platform/Hidraw.h"
#include "tools/hidreader/FakeHidraw.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class HidrawTree : public ::testing::Test {
protected:
    TempDir dir;
    tools::FakeHidraw tree{dir.Path()};
    plat::HidrawBackend backend{tree.Settings()};

    void Send(const Bytes& report) { ASSERT_TRUE(tree.Send(0, report)); }
    std::unique_ptr<plat::HidDevice> OpenOk(const std::string& path)
    {
        int error = 0;
        auto device = backend.Open(path, error);
        EXPECT_TRUE(device) << path << ": errno " << error;
        return device;
    }
};

TEST_F(HidrawTree, PathsNameIdsInterfaceAndNodeInNodeOrder)
{
    tree.Add({});
    tree.Add({.Interface = 1});
    tree.Add({.Vendor = 0x046D, .Product = 0xC52B, .Interface = 2});
    tree.Add({.Bus = 0x05, .Interface = -1});  // Bluetooth: no USB interface
    for (int i = 4; i < 11; ++i) tree.Add({.Vendor = 0xABCD, .Product = 0x00EF});
    const std::vector<std::string> paths = backend.Enumerate();
    ASSERT_EQ(paths.size(), 11u);
    EXPECT_EQ(paths[0], "hid#vid_04c5&pid_1307&mi_00#hidraw0");
    EXPECT_EQ(paths[1], "hid#vid_04c5&pid_1307&mi_01#hidraw1");
    EXPECT_EQ(paths[2], "hid#vid_046d&pid_c52b&mi_02#hidraw2");
    EXPECT_EQ(paths[3], "hid#vid_04c5&pid_1307#hidraw3");
    EXPECT_EQ(paths[9], "hid#vid_abcd&pid_00ef&mi_00#hidraw9");
    EXPECT_EQ(paths[10], "hid#vid_abcd&pid_00ef&mi_00#hidraw10");
}

TEST_F(HidrawTree, EntriesWithoutAReadableHidIdAreLeftOut)
{
    tree.Add({});
    for (const char* entry : {"hidraw7", "hidraw8"}) {
        const std::string device = dir / "sys/class/hidraw/" + entry + "/device";
        std::filesystem::create_directories(device);
        TempDir::WriteFile(device + "/uevent",
                           entry == std::string("hidraw7") ? "HID_ID=0003:zz:1307\n" : "DRIVER=x\n");
    }
    std::filesystem::create_directories(dir / "sys/class/hidraw/event3/device");
    EXPECT_EQ(backend.Enumerate(), std::vector<std::string>{"hid#vid_04c5&pid_1307&mi_00#hidraw0"});
}

TEST(Hidraw, NoHidrawClassMeansNoDevices)
{
    TempDir dir;
    plat::HidrawBackend backend({dir.Path(), dir.Path(), nullptr});
    EXPECT_TRUE(backend.Enumerate().empty());
}

TEST_F(HidrawTree, OpenedForReadingAndWritingWithoutBlockingAndAnswersItsIdentity)
{
    tree.Add({});
    auto device = OpenOk("hid#vid_04c5&pid_1307&mi_00#hidraw0");
    ASSERT_TRUE(device);
    EXPECT_EQ(tree.LastFlags(0) & (O_ACCMODE | O_NONBLOCK), O_RDWR | O_NONBLOCK);
    plat::HidAttributes attributes;
    ASSERT_TRUE(device->GetAttributes(attributes));
    EXPECT_EQ(attributes.VendorID, 0x04C5);
    EXPECT_EQ(attributes.ProductID, 0x1307);
    Bytes descriptor;
    ASSERT_TRUE(device->GetReportDescriptor(descriptor));
    EXPECT_EQ(descriptor, tools::VendorReportDescriptor64());
}

TEST_F(HidrawTree, UnnumberedReportsReadWithTheirZeroIdInFront)
{
    tree.Add({});
    auto device = OpenOk("hid#vid_04c5&pid_1307&mi_00#hidraw0");
    ASSERT_TRUE(device);

    Bytes report(65, 0xEE);
    std::size_t count = 99;
    int error = 0;
    EXPECT_EQ(device->Read(report, count, error), plat::HidIo::WouldBlock);
    EXPECT_EQ(count, 0u);

    Bytes sent(64, 0);
    sent[0] = 0x02;
    sent[1] = 0x06;
    sent[63] = 0x7F;
    Send(sent);
    ASSERT_EQ(device->Read(report, count, error), plat::HidIo::Done);
    EXPECT_EQ(count, 65u);
    EXPECT_EQ(report[0], 0x00);
    EXPECT_EQ(Bytes(report.begin() + 1, report.end()), sent);

    // A shorter report leaves the rest of the buffer as it was; a longer one is cut.
    Send({0x11, 0x22});
    ASSERT_EQ(device->Read(report, count, error), plat::HidIo::Done);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(report[1], 0x11);
    EXPECT_EQ(report[2], 0x22);
    EXPECT_EQ(report[3], 0x00);  // from the report before
    Send(Bytes(100, 0x33));
    ASSERT_EQ(device->Read(report, count, error), plat::HidIo::Done);
    EXPECT_EQ(count, 65u);
}

TEST_F(HidrawTree, NumberedReportsReadAsTheyCome)
{
    tree.Add({.Descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x05, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02,
                             0xC0}});
    auto device = OpenOk("hid#vid_04c5&pid_1307&mi_00#hidraw0");
    ASSERT_TRUE(device);
    Send({0x05, 1, 2, 3, 4, 5, 6, 7, 8});
    Bytes report(9, 0);
    std::size_t count = 0;
    int error = 0;
    ASSERT_EQ(device->Read(report, count, error), plat::HidIo::Done);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(report, (Bytes{0x05, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(HidrawTree, WritesGoOutAsGivenAndFlushDropsWhatIsQueued)
{
    tree.Add({});
    auto device = OpenOk("hid#vid_04c5&pid_1307&mi_00#hidraw0");
    ASSERT_TRUE(device);
    Bytes out(65, 0);
    out[1] = 0x02;
    out[2] = 0x06;
    int error = 0;
    ASSERT_EQ(device->Write(out, error), plat::HidIo::Done);
    EXPECT_EQ(tree.Receive(0), out);

    for (int i = 0; i < 3; ++i) Send(Bytes(64, static_cast<std::uint8_t>(i + 1)));
    EXPECT_TRUE(device->Flush());
    Bytes report(65, 0);
    std::size_t count = 0;
    EXPECT_EQ(device->Read(report, count, error), plat::HidIo::WouldBlock);
}

TEST_F(HidrawTree, AnUnpluggedDeviceFailsWritesAndReads)
{
    tree.Add({});
    auto device = OpenOk("hid#vid_04c5&pid_1307&mi_00#hidraw0");
    ASSERT_TRUE(device);
    tree.Unplug(0);
    int error = 0;
    EXPECT_EQ(device->Write(Bytes(65, 0), error), plat::HidIo::Failed);
    EXPECT_EQ(error, EPIPE);
    Bytes report(65, 0);
    std::size_t count = 0;
    EXPECT_EQ(device->Read(report, count, error), plat::HidIo::Failed);
}

TEST_F(HidrawTree, ADescriptorThatCannotBeReadLeavesTheDeviceOpen)
{
    tree.Add({.DescriptorFails = true});
    auto device = OpenOk("hid#vid_04c5&pid_1307&mi_00#hidraw0");
    ASSERT_TRUE(device);
    Bytes descriptor;
    EXPECT_FALSE(device->GetReportDescriptor(descriptor));
}

struct XOpenFailure {
    const char* Path;
    int Error;
};

TEST_F(HidrawTree, PathsThatNameNoOpenableDeviceAreRefused)
{
    tree.Add({});
    const XOpenFailure cases[] = {
        {"hidraw0", EINVAL},
        {"hid#vid_04c5&pid_1307&mi_00#event0", EINVAL},
        {"hid#vid_04c5&pid_1307&mi_00#hidraw", EINVAL},
        {"hid#vid_04c5&pid_1307&mi_00#hidraw0/../../etc", EINVAL},
        {"hid#vid_04cz&pid_1307&mi_00#hidraw0", EINVAL},
        {"hid#vid_04c5-pid_1307&mi_00#hidraw0", EINVAL},
        {"hid#vid_04c5&pid_1307&mi_00#hidraw9", ENOENT},
        // The node now belongs to another device than the one listed.
        {"hid#vid_046d&pid_c52b&mi_00#hidraw0", ENODEV},
    };
    for (const XOpenFailure& c : cases) {
        int error = 0;
        EXPECT_FALSE(backend.Open(c.Path, error)) << c.Path;
        EXPECT_EQ(error, c.Error) << c.Path;
    }
}

// Nodes that are one regular file, so that two opens are two holders of the same file.
class SharedFileCalls : public plat::HidrawCalls {
public:
    explicit SharedFileCalls(std::string file) : file_(std::move(file)) {}
    int Open(const std::string&, int flags) override { return ::open(file_.c_str(), flags); }
    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        if (request == HIDIOCGRAWINFO) {
            auto* info = static_cast<hidraw_devinfo*>(arg);
            info->bustype = 3;
            info->vendor = 0x04C5;
            info->product = 0x1307;
            return 0;
        }
        errno = EIO;
        return -1;
    }

private:
    std::string file_;
};

TEST(Hidraw, ADeviceIsHeldByOneOwnerAtATime)
{
    TempDir dir;
    TempDir::WriteFile(dir / "node", "");
    SharedFileCalls calls(dir / "node");
    plat::HidrawBackend backend({dir.Path(), dir.Path(), &calls});
    const std::string path = "hid#vid_04c5&pid_1307&mi_00#hidraw0";
    int error = 0;
    auto first = backend.Open(path, error);
    ASSERT_TRUE(first);
    EXPECT_FALSE(backend.Open(path, error));
    EXPECT_EQ(error, EBUSY);
    first.reset();
    EXPECT_TRUE(backend.Open(path, error));
}

}  // namespace
