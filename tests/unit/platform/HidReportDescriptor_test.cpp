#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/HidReportDescriptor.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct XDescriptorCase {
    const char* Name;
    Bytes Descriptor;
    std::uint16_t Input, Output, Feature;
    bool Numbered;
};

// Items used below: 75 Report Size, 95 Report Count, 85 Report ID, 81 Input, 91 Output, B1 Feature,
// A1 Collection, C0 End Collection, A4 Push, B4 Pop.
const Bytes kOpen = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
const Bytes kClose = {0xC0};

const XDescriptorCase kCases[] = {
    {"VendorReaderWith64ByteReports",
     {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
      0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0},
     65,
     65,
     0,
     false},
    // A boot keyboard: 8 modifier bits, a reserved byte, 5 LED bits and 3 padding bits, six key bytes.
    {"BitFieldsAddUpToWholeBytes",
     Join({kOpen,
           {0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x75, 0x08, 0x95, 0x01, 0x81, 0x01, 0x75, 0x01, 0x95,
            0x05, 0x91, 0x02, 0x75, 0x03, 0x95, 0x01, 0x91, 0x01, 0x75, 0x08, 0x95, 0x06, 0x81, 0x00},
           kClose}),
     9, 2, 0, false},
    {"ABitLeftOverTakesAByte", Join({kOpen, {0x75, 0x01, 0x95, 0x09, 0x81, 0x02}, kClose}), 3, 0, 0, false},
    {"NumberedReportsTakeTheLongest",
     Join({kOpen,
           {0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x85, 0x02, 0x95, 0x10, 0x81, 0x02, 0x95, 0x04, 0xB1, 0x02},
           kClose}),
     17, 0, 5, true},
    {"PopRestoresSizeAndCount",
     Join({kOpen, {0x75, 0x08, 0x95, 0x04, 0xA4, 0x95, 0x20, 0x81, 0x02, 0xB4, 0x91, 0x02}, kClose}), 33, 5, 0, false},
    {"LongItemsAreSkipped", Join({kOpen, {0xFE, 0x02, 0x10, 0x81, 0x02, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02}, kClose}),
     3, 0, 0, false},
    {"FourByteItemData",
     Join({kOpen, {0x77, 0x08, 0x00, 0x00, 0x00, 0x97, 0x03, 0x00, 0x00, 0x00, 0x81, 0x02}, kClose}), 4, 0, 0, false},
    {"NoReportsAtAll", Join({kOpen, kClose}), 0, 0, 0, false},
    {"Empty", {}, 0, 0, 0, false},
};

void PrintTo(const XDescriptorCase& c, std::ostream* os) { *os << c.Name; }

class DescriptorLengths : public ::testing::TestWithParam<XDescriptorCase> {};

TEST_P(DescriptorLengths, LongestReportOfEachKindWithItsIdByte)
{
    const XDescriptorCase& c = GetParam();
    plat::HidReportLengths lengths;
    ASSERT_TRUE(plat::ParseReportDescriptor(c.Descriptor, lengths));
    EXPECT_EQ(lengths.Input, c.Input);
    EXPECT_EQ(lengths.Output, c.Output);
    EXPECT_EQ(lengths.Feature, c.Feature);
    EXPECT_EQ(lengths.Numbered, c.Numbered);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, DescriptorLengths, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct XMalformedCase {
    const char* Name;
    Bytes Descriptor;
};

const XMalformedCase kMalformed[] = {
    {"ItemDataPastTheEnd", {0x06, 0x00}},
    {"LongItemPastTheEnd", {0xFE, 0x05, 0x10, 0x00}},
    {"LongItemHeaderCut", {0xFE, 0x05}},
    {"ReportIdZero", Join({kOpen, {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, kClose})},
    {"ReportIdAbove255", Join({kOpen, {0x86, 0x00, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, kClose})},
    {"EndCollectionWithoutCollection", {0xC0}},
    {"CollectionLeftOpen", kOpen},
    {"PopWithoutPush", Join({kOpen, {0xB4}, kClose})},
    {"SeventeenPushes", Join({kOpen, Bytes(17, 0xA4), kClose})},
    {"ReportLongerThan65534Bytes", Join({kOpen, {0x75, 0x08, 0x96, 0xFF, 0xFF, 0x81, 0x02}, kClose})},
    {"SizeTimesCountOverflows",
     Join({kOpen, {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02}, kClose})},
    {"ManySmallItemsAddUpTooLong", Join({kOpen, {0x75, 0x08, 0x96, 0x00, 0x80, 0x81, 0x02, 0x81, 0x02}, kClose})},
};

void PrintTo(const XMalformedCase& c, std::ostream* os) { *os << c.Name; }

class DescriptorRefused : public ::testing::TestWithParam<XMalformedCase> {};

TEST_P(DescriptorRefused, MalformedLeavesTheLengthsAlone)
{
    plat::HidReportLengths lengths{7, 8, 9, true};
    EXPECT_FALSE(plat::ParseReportDescriptor(GetParam().Descriptor, lengths));
    EXPECT_EQ(lengths.Input, 7);
    EXPECT_EQ(lengths.Output, 8);
    EXPECT_EQ(lengths.Feature, 9);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, DescriptorRefused, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
