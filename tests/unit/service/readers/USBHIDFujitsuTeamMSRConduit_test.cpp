// The Team reader's input reports judged and read by their own length only: every frame kind cut at every
// length, and the track read of whole and cut track frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "service/readers/USBHIDFujitsuTeamMSRConduit.h"

namespace {

// Report id 0, then the frame.
const XBytes kAck = {0x00, 0x02, 0x06, 0x03, 0x01, 0x00, 0xF4};
const XBytes kResetAck = {0x00, 0x02, 0x06, 0x00, 0x01, 0x00, 0xF7};
const XBytes kStatus = {0x00, 0x02, 0x08, 0x03, 0x01, 0x00, 0x01, 0x01, 0xF0};
// Two blocks of three bytes, track 1 and track 2 (the checksum is not read).
const XBytes kTracks = {0x00, 0x02, 0x12, 0x03, 0x01, 0x00, 0x01, 0x00, 0x03, 0x05,
                        0x21, 0x00, 0x02, 0x00, 0x03, 0x0B, 0x01, 0x00, 0x00};

XBytes Cut(const XBytes& report, std::size_t length) { return XBytes(report.begin(), report.begin() + length); }

}  // namespace

TEST(TeamReport, EachKindIsJudgedOnlyOnTheBytesItHas)
{
    struct Case {
        const char* Name;
        XBytes Report;
        std::uint8_t Command;
        XReaderFrame Whole;      // the whole report
        std::size_t NeedsBytes;  // shorter than this: Short below 7 bytes, else Other
    } cases[] = {
        {"acknowledgement", kAck, 0x03, XReaderFrame::Ack, 7},
        {"reset acknowledgement", kResetAck, 0x00, XReaderFrame::Ack, 7},
        {"reset acknowledgement while a swipe is awaited", kResetAck, 0x03, XReaderFrame::Other, 0},
        {"status frame", kStatus, 0x03, XReaderFrame::Status, 8},
        {"track frame", kTracks, 0x03, XReaderFrame::Track, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyReport(c.Report, c.Command), c.Whole) << c.Name;
        for (std::size_t n = 0; n < c.Report.size(); ++n) {
            const XReaderFrame expected = n < 7              ? XReaderFrame::Short
                                          : n < c.NeedsBytes ? XReaderFrame::Other
                                                             : c.Whole;
            EXPECT_EQ(ClassifyReport(Cut(c.Report, n), c.Command), expected) << c.Name << ", " << n << " bytes";
        }
    }
}

// A reader whose descriptor declares 6-byte input reports hands over 7 bytes with the report id: a status
// frame so cut has no status byte.
TEST(TeamReport, ASixByteReportIsNoStatusFrame)
{
    EXPECT_EQ(ClassifyReport(Cut(kStatus, 7), 0x03), XReaderFrame::Other);
    EXPECT_EQ(ClassifyReport(Cut(kTracks, 7), 0x03), XReaderFrame::Other);
}

TEST(TeamReport, TrackFrameReadOnlyWhenItsBlocksLieInTheReport)
{
    std::string one = "kept", two = "kept";
    bool second = false;
    ASSERT_TRUE(DecodeTrackFrame(kTracks, one, two, second));
    EXPECT_TRUE(second);
    EXPECT_EQ(one, "%A ");
    EXPECT_EQ(two, ";10");
    for (std::size_t n = 0; n < kTracks.size() - 1; ++n) {
        one = two = "kept";
        EXPECT_FALSE(DecodeTrackFrame(Cut(kTracks, n), one, two, second)) << n << " bytes";
        EXPECT_EQ(one, "kept");
        EXPECT_EQ(two, "kept");
    }
}
