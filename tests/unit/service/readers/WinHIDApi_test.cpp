// The Windows HID layer's values: the fields of an NTSTATUS, and the class GUID and GUIDs as texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>

#include "service/readers/WinHIDApi.h"

namespace {

struct XStatusCase {
    std::uint32_t Value;
    int Severity;
    bool Customer, Reserved;
    int Facility, Code;
};

TEST(NTStatus, FieldsByBit)
{
    const XStatusCase cases[] = {
        {0xC0110001, 3, false, false, 17, 1},  // the parser's "invalid preparsed data"
        {0x00110000, 0, false, false, 17, 0},  // its success
        {0xE0000000, 3, true, false, 0, 0},   {0x1FFFFFFF, 0, false, true, 4095, 65535},
        {0x80000005, 2, false, false, 0, 5},  {0x40110012, 1, false, false, 17, 18},
    };
    for (const XStatusCase& c : cases) {
        const NTSTATUSRec r = DecodeNTStatus(c.Value);
        EXPECT_EQ(r.Severity, c.Severity) << std::hex << c.Value;
        EXPECT_EQ(r.CustomerCodeFlag, c.Customer) << std::hex << c.Value;
        EXPECT_EQ(r.ReservedBit, c.Reserved) << std::hex << c.Value;
        EXPECT_EQ(r.FacilityCode, c.Facility) << std::hex << c.Value;
        EXPECT_EQ(r.FacilityStatusCode, c.Code) << std::hex << c.Value;
    }
}

TEST(Guid, TextOfTheHidClass) { EXPECT_EQ(GuidToText(HidD_GetHidGuid()), "{4D1E55B2-F16F-11CF-88CB-001111000030}"); }

TEST(Guid, TextReadBack)
{
    const TGUID hid = HidD_GetHidGuid();
    const TGUID zero{};
    struct {
        const char* Text;
        TGUID Expected;
    } cases[] = {
        {"{4D1E55B2-F16F-11CF-88CB-001111000030}", hid},
        {"  {4d1e55b2-f16f-11cf-88cb-001111000030}\t", hid},
        {"{4D1E55B2-F16F-11CF-88CB-00111100003}", zero},
        {"{4D1E55B2-F16F-11CF-88CB-0011110000300}", zero},
        {"", zero},
        // A group that is not hex reads as 0, the others as they are.
        {"{4D1E55B2-F16F-11CG-88CB-0011110000ZZ}",
         {0x4D1E55B2, 0xF16F, 0, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(TextToGuid(c.Text), c.Expected) << c.Text;
    TGUID odd{0x00000001, 0xA, 0xBC, {1, 2, 3, 4, 5, 6, 7, 0xFF}};
    EXPECT_EQ(GuidToText(odd), "{00000001-000A-00BC-0102-0304050607FF}");
    EXPECT_EQ(TextToGuid(GuidToText(odd)), odd);
}

}  // namespace
