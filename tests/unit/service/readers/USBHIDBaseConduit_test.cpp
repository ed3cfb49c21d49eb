#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "platform/Clock.h"
#include "platform/Hidraw.h"
#include "service/readers/USBHIDBaseConduit.h"
#include "service/readers/WinHIDApi.h"
#include "tools/hidreader/FakeHidraw.h"

namespace {

// ----- byte helpers -----

TEST(ByteHelpers, ChecksumIsTheTwosComplementOfTheSum)
{
    const std::pair<XBytes, std::uint8_t> cases[] = {
        {{}, 0x00},
        {{0x02, 0x06, 0x00, 0x01, 0x00}, 0xF7},
        {{0x02, 0x07, 0x03, 0x01, 0x03, 0x01}, 0xEF},
        {{0x02, 0x08, 0x03, 0x01, 0x01, 0x01, 0x03}, 0xED},
        {{0x02, 0x08, 0x03, 0x02, 0x00, 0x01, 0x01}, 0xEF},
        {{0xFF, 0x01}, 0x00},
        {{0x80, 0x80, 0x01}, 0xFF},
    };
    for (const auto& [bytes, sum] : cases) EXPECT_EQ(ByteChecksum(bytes), sum) << BytesToHex(bytes);
    EXPECT_EQ(BytesToHex({0x02, 0x0A, 0xFF, 0x00}), "020AFF00");
    EXPECT_EQ(BytesToHex({}), "");
}

// ----- the device layer over a fake tree -----

class TestConduit : public ZUSBHIDBaseConduit {
public:
    TestConduit(plat::HidBackend& backend, std::uint32_t vendor, std::uint32_t product, std::string interface)
        : ZUSBHIDBaseConduit("ZTESTHID", backend)
    {
        FVendorID = vendor;
        FProductID = product;
        FInterfaceText = std::move(interface);
    }
    std::size_t Records() const { return FDevices.size(); }
};

const std::string kPath0 = "hid#vid_04c5&pid_1307&mi_00#hidraw0";
const std::string kPath1 = "hid#vid_04c5&pid_1307&mi_00#hidraw1";

class HidLayer : public ::testing::Test {
protected:
    plat::ScopedFakeClock clock;
    LogCapture log;
    TempDir dir;
    tools::FakeHidraw tree{dir.Path()};
    plat::HidrawBackend backend{tree.Settings()};

    void Send(int node, const XBytes& report) { ASSERT_TRUE(tree.Send(node, report)); }
    bool Logged(const std::string& text) { return log.CountLines(text) > 0; }
};

struct XMatchCase {
    const char* Name;
    std::uint32_t Vendor, Product;
    const char* Interface;
    std::vector<std::string> Expected;
    const char* Line;
};

TEST_F(HidLayer, DevicesMatchByPlainSubstringsOfTheirPath)
{
    tree.Add({});
    tree.Add({.Interface = 1});
    tree.Add({.Vendor = 0x1307, .Product = 0x04C5});  // both texts, in each other's places
    tree.Add({.Product = 0x1308});
    const XMatchCase cases[] = {
        {"WithInterface",
         0x04C5,
         0x1307,
         "mi_00",
         {kPath0, "hid#vid_1307&pid_04c5&mi_00#hidraw2"},
         "HIDDevice Match Found(hid#vid_04c5&pid_1307&mi_00#hidraw0) @609"},
        {"EveryInterface",
         0x04C5,
         0x1307,
         "",
         {kPath0, "hid#vid_04c5&pid_1307&mi_01#hidraw1", "hid#vid_1307&pid_04c5&mi_00#hidraw2"},
         "HIDDevice Match Found(hid#vid_04c5&pid_1307&mi_01#hidraw1) @609"},
        {"NoSuchProduct", 0x04C5, 0x1309, "", {}, "NO HIDDevices Match VID(04c5) & PID(1309) @614"},
        {"NoVendor", 0, 0x1307, "", {}, "Device Not Found - VendorID not set, cannot be 0 @532"},
        {"NoProduct", 0x04C5, 0, "", {}, "Device Not Found - ProductID not set, cannot be 0 @535"},
    };
    for (const XMatchCase& c : cases) {
        TestConduit conduit(backend, c.Vendor, c.Product, c.Interface);
        std::vector<std::string> list{"left over"};
        EXPECT_EQ(conduit.HIDDeviceExists(list), !c.Expected.empty()) << c.Name;
        EXPECT_EQ(list, c.Expected) << c.Name;
        EXPECT_TRUE(Logged(c.Line)) << c.Name;
    }
}

TEST_F(HidLayer, NoHidDeviceAtAllIsToldApart)
{
    TestConduit conduit(backend, 0x04C5, 0x1307, "mi_00");
    std::vector<std::string> list;
    EXPECT_FALSE(conduit.HIDDeviceExists(list));
    EXPECT_TRUE(Logged("NO HIDDevices Match VID(04c5) & PID(1307) @616"));
}

TEST_F(HidLayer, OpenedDevicesGetBuffersOfTheirReportLengths)
{
    tree.Add({});
    TestConduit conduit(backend, 0x04C5, 0x1307, "mi_00");
    ASSERT_TRUE(conduit.RegisterForHIDDeviceNotifications(kPath0));
    XHIDDeviceRec* rec = conduit.FindDeviceRec("  " + kPath0 + " ");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->InputReport, XBytes(65, 0));
    EXPECT_EQ(rec->OutputReport, XBytes(65, 0));
    EXPECT_EQ(rec->Attributes.VendorID, 0x04C5);
    EXPECT_EQ(rec->Deadline, 0);
    EXPECT_EQ(conduit.ListDevicePaths(), std::vector<std::string>{kPath0});
    EXPECT_TRUE(Logged("Registered for USBHID notification(" + kPath0 + ") @672"));
}

TEST_F(HidLayer, ADeviceThatCannotBeOpenedGetsNoRecord)
{
    TestConduit conduit(backend, 0x04C5, 0x1307, "mi_00");
    EXPECT_FALSE(conduit.RegisterForHIDDeviceNotifications(kPath0));
    EXPECT_EQ(conduit.Records(), 0u);
    EXPECT_TRUE(Logged("Failed to Register for USBHID notification(" + kPath0 + ") @650"));
}

TEST_F(HidLayer, DeviceWithoutUsableReportsKeepsEmptyBuffersAndIsSkipped)
{
    tree.Add({.DescriptorFails = true});
    tree.Add({.Descriptor = {0xA1, 0x01, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02}});  // its collection never ends
    TestConduit conduit(backend, 0x04C5, 0x1307, "mi_00");

    EXPECT_FALSE(conduit.RegisterForHIDDeviceNotifications(kPath0));
    EXPECT_TRUE(Logged("GetDeviceCapabilities Failed @446"));
    // The descriptor was read, so the result is true, though nothing in it could be used.
    EXPECT_TRUE(conduit.RegisterForHIDDeviceNotifications(kPath1));
    const auto texts = log.Texts();
    const std::vector<std::string> dump = {"GetDeviceCapabilities Failed @423", "NTSTATUSRec BLOCK BEGINS",
                                           "Severity           : 03",           "CustomerCodeFlag   : False",
                                           "ReservedBit        : False",        "FacilityCode       : 00000017",
                                           "FacilityStatusCode : 00000001",     "NTSTATUSRec BLOCK ENDS"};
    EXPECT_NE(std::search(texts.begin(), texts.end(), dump.begin(), dump.end()), texts.end());

    EXPECT_EQ(conduit.Records(), 2u);
    for (const std::string& path : {kPath0, kPath1}) {
        EXPECT_TRUE(conduit.FindDeviceRec(path)->InputReport.empty());
        EXPECT_TRUE(conduit.FindDeviceRec(path)->OutputReport.empty());
    }
    EXPECT_FALSE(conduit.WriteToAllAsync(true));
    for (const std::string& path : {kPath0, kPath1}) {
        EXPECT_TRUE(Logged("Device does not have an output report (" + path + ") @1091"));
        EXPECT_TRUE(Logged("Device does not have an input report (" + path + ") @1123"));
        EXPECT_TRUE(Logged("WriteToAllAsync Failed (" + path + ") @1135"));
    }
    EXPECT_TRUE(tree.Receive(0).empty());
}

TEST_F(HidLayer, OutputReportsAreCutOrPaddedToTheirLength)
{
    tree.Add({});
    TestConduit conduit(backend, 0x04C5, 0x1307, "mi_00");
    ASSERT_TRUE(conduit.RegisterForHIDDeviceNotifications(kPath0));
    XBytes longer(70);
    for (std::size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<std::uint8_t>(i + 1);
    conduit.SetOutputReport(kPath0, longer);
    EXPECT_EQ(conduit.FindDeviceRec(kPath0)->OutputReport, XBytes(longer.begin(), longer.begin() + 65));
    conduit.SetOutputReport(kPath0, {0x00, 0x02, 0x06});
    XBytes expected(65, 0);
    expected[1] = 0x02;
    expected[2] = 0x06;
    EXPECT_EQ(conduit.FindDeviceRec(kPath0)->OutputReport, expected);
}

TEST_F(HidLayer, ReadStatusByBufferAndDeadline)
{
    tree.Add({});
    TestConduit conduit(backend, 0x04C5, 0x1307, "mi_00");
    ASSERT_TRUE(conduit.RegisterForHIDDeviceNotifications(kPath0));
    XHIDDeviceRec* rec = conduit.FindDeviceRec(kPath0);

    EXPECT_EQ(conduit.GetReadStatus("hid#vid_0000&pid_0000#hidraw9"), 1);
    EXPECT_EQ(conduit.GetReadStatus(kPath0), 2);  // deadline 0 has passed
    EXPECT_FALSE(conduit.AnyDeadlinePending());
    conduit.SetDeviceDeadline(kPath0, 100);
    EXPECT_TRUE(conduit.AnyDeadlinePending());
    EXPECT_EQ(conduit.GetReadStatus(kPath0), 1);
    clock->AdvanceMs(101);
    EXPECT_EQ(conduit.GetReadStatus(kPath0), 2);
    rec->InputReport[40] = 0x01;
    EXPECT_EQ(conduit.GetReadStatus(kPath0), 0);  // data counts also after the deadline
    conduit.ClearInputReport(kPath0);
    EXPECT_EQ(rec->InputReport, XBytes(65, 0));
}

TEST_F(HidLayer, AnArmedReadFillsTheInputReportWhenTheDeviceAnswers)
{
    tree.Add({});
    TestConduit conduit(backend, 0x04C5, 0x1307, "mi_00");
    ASSERT_TRUE(conduit.RegisterForHIDDeviceNotifications(kPath0));
    conduit.SetDeviceDeadline(kPath0, 1000);

    Send(0, XBytes(64, 0x44));  // queued before the write: flushed by it
    conduit.SetOutputReport(kPath0, {0x00, 0x02, 0x06, 0x00, 0x01, 0x00, 0xF7});
    ASSERT_TRUE(conduit.WriteToAllAsync(true));
    EXPECT_EQ(tree.Receive(0), conduit.FindDeviceRec(kPath0)->OutputReport);
    EXPECT_EQ(conduit.GetReadStatus(kPath0), 1);

    XBytes answer(64, 0);
    answer[0] = 0x02;
    answer[1] = 0x06;
    Send(0, answer);
    EXPECT_EQ(conduit.GetReadStatus(kPath0), 0);
    XBytes report{0x99};
    conduit.GetInputReport(kPath0, report);
    XBytes expected{0x00};
    expected.insert(expected.end(), answer.begin(), answer.end());
    EXPECT_EQ(report, expected);

    // A cancelled read takes nothing: the report waits in the device's queue.
    conduit.ClearInputReport(kPath0);
    conduit.CancelDeviceIO(kPath0);
    Send(0, answer);
    EXPECT_EQ(conduit.GetReadStatus(kPath0), 1);
}

TEST_F(HidLayer, WritesGoToEveryDeviceAndTheLastDecides)
{
    tree.Add({});
    tree.Add({});
    TestConduit conduit(backend, 0x04C5, 0x1307, "mi_00");
    ASSERT_TRUE(conduit.RegisterForHIDDeviceNotifications(kPath0));
    ASSERT_TRUE(conduit.RegisterForHIDDeviceNotifications(kPath1));
    const XBytes report = {0x00, 0x02, 0x07, 0x03, 0x01, 0x03, 0x01, 0xEF};
    conduit.SetOutputReport(kPath0, report);
    conduit.SetOutputReport(kPath1, report);

    ASSERT_TRUE(conduit.WriteToAllAsync(false));
    EXPECT_EQ(tree.Receive(0), conduit.FindDeviceRec(kPath0)->OutputReport);
    EXPECT_EQ(tree.Receive(1), conduit.FindDeviceRec(kPath1)->OutputReport);
    EXPECT_TRUE(Logged("WriteToAllAsync Successful (" + kPath0 + ") @1133"));
    EXPECT_TRUE(Logged("WriteToAllAsync Successful (" + kPath1 + ") @1133"));

    tree.Unplug(0);
    EXPECT_TRUE(conduit.WriteToAllAsync(false));  // the second device's write decides
    EXPECT_TRUE(Logged("Sending Output Report Failed (0x20) (" + kPath0 + ") @1081"));
    EXPECT_TRUE(Logged("WriteToAllAsync Failed (" + kPath0 + ") @1135"));
    EXPECT_EQ(conduit.LastError(), EPIPE);

    tree.Unplug(1);
    EXPECT_FALSE(conduit.WriteToAllAsync(false));
    EXPECT_TRUE(Logged("WriteToAllAsync Failed (" + kPath1 + ") @1135"));
}

}  // namespace
