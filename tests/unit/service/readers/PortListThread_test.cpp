// The D22/D25 reader's frames: the two commands and their answers byte for byte, the swipe frames of a
// track-2 and a track-1 text, and how a burst of swipe bytes is decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service/readers/PortListThread.h"
#include "tools/readers/D22Simulator.h"

namespace {

std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

const std::string kTrack2 = ";4111111111111111=2512?";
const std::string kTrack1 = "%B4111111111111111^DOE/JOHN^2512?";

// Byte 2 and 3 of a swipe frame are not read; the last data byte of a track gives no character.
const std::string kTrack2Frame = Bytes({0x02, 0x21, 0x03, 0x01, 0x00, 0x02, 0x00, 0x18, 0x0B, 0x04, 0x01,
                                        0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
                                        0x01, 0x01, 0x01, 0x0D, 0x02, 0x05, 0x01, 0x02, 0x0F, 0x08, 0x73});
const std::string kTrack1Frame = Bytes({0x02, 0x2B, 0x03, 0x01, 0x00, 0x01, 0x00, 0x22, 0x05, 0x22, 0x14,
                                        0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                        0x11, 0x11, 0x11, 0x11, 0x3E, 0x24, 0x2F, 0x25, 0x0F, 0x2A, 0x2F,
                                        0x28, 0x2E, 0x3E, 0x12, 0x15, 0x11, 0x12, 0x1F, 0x1B, 0x3C});

XFujitsuSwipe Parse(const std::string& raw)
{
    XFujitsuSwipe swipe;
    ParseFujitsuSwipe(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), swipe);
    return swipe;
}

unsigned Sum(const std::string& frame)
{
    unsigned sum = 0;
    for (char c : frame) sum += static_cast<unsigned char>(c);
    return sum & 0xFF;
}

}  // namespace

TEST(FujitsuFrames, CommandsAndAnswers)
{
    EXPECT_EQ(FujitsuResetFrame(), Bytes({0x02, 0x06, 0x00, 0x01, 0x00, 0xF7}));
    EXPECT_EQ(FujitsuEnableFrame(), Bytes({0x02, 0x08, 0x03, 0x01, 0x01, 0x01, 0x03, 0xED}));
    EXPECT_EQ(D22Simulator::AnswerFrame(0x00, 0x01), Bytes({0x02, 0x06, 0x00, 0x01, 0x00, 0xF7}));
    EXPECT_EQ(D22Simulator::AnswerFrame(0x03, 0x01), Bytes({0x02, 0x06, 0x03, 0x01, 0x00, 0xF4}));
    for (const std::string& f : {FujitsuResetFrame(), FujitsuEnableFrame(), FujitsuCommandFrame(0x7F, "\xFF\xFF")}) {
        EXPECT_EQ(Sum(f), 0u);
        EXPECT_EQ(static_cast<unsigned char>(f[1]), f.size());
    }
}

TEST(FujitsuFrames, TheSimulatorEncodesTracksAsTheReaderDoes)
{
    EXPECT_EQ(D22Simulator::SwipeFrame("", kTrack2), kTrack2Frame);
    EXPECT_EQ(D22Simulator::SwipeFrame(kTrack1, ""), kTrack1Frame);
    EXPECT_EQ(Sum(kTrack2Frame), 0u);
    EXPECT_EQ(Sum(kTrack1Frame), 0u);
}

TEST(FujitsuSwipeParse, Table)
{
    const std::string both = D22Simulator::SwipeFrame(kTrack1, kTrack2);
    struct Case {
        const char* name;
        std::string raw;
        std::string track1, track2;
        int status1, status2;
        std::string error;
    } cases[] = {
        {"track 2 alone", kTrack2Frame, "", kTrack2, 0xFF, 0x00, ""},
        {"track 1 alone", kTrack1Frame, kTrack1, "", 0x00, 0xFF, ""},
        {"both tracks", both, kTrack1, kTrack2, 0x00, 0x00, ""},
        {"statuses as sent", D22Simulator::SwipeFrame(kTrack1, kTrack2, 0x21, 0x05), kTrack1, kTrack2, 0x21, 0x05, ""},
        {"not STX first", "\x03" + kTrack2Frame.substr(1), "", "", 0xFF, 0xFF, "first byte is 03 not 02"},
        {"result code", kTrack2Frame.substr(0, 4) + "\x41" + kTrack2Frame.substr(5), "", "", 0xFF, 0xFF,
         "response code is not success (41)"},
        // A data length of 0: every later byte counts as that track's data, so track 2 is never decoded.
        {"data length 0", Bytes({0x02, 0x0A, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00}) + kTrack2Frame, "", "", 0xFF, 0xFF,
         ""},
        // Cut short inside track 2: track 1 is kept.
        {"truncated", both.substr(0, both.size() - 5), kTrack1, "", 0x00, 0xFF, ""},
        // Two frames in one burst, each counted from its own STX: the second one's track 2 is read too.
        {"two frames", kTrack1Frame + kTrack2Frame, kTrack1, kTrack2, 0x00, 0x00, ""},
        {"junk after a frame", kTrack2Frame + "\x55", "", kTrack2, 0xFF, 0x00, "first byte is 55 not 02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XFujitsuSwipe s = Parse(c.raw);
        EXPECT_EQ(s.Track1, c.track1);
        EXPECT_EQ(s.Track2, c.track2);
        EXPECT_EQ(s.Status1, c.status1);
        EXPECT_EQ(s.Status2, c.status2);
        EXPECT_EQ(s.Error, c.error);
    }
}

TEST(FujitsuSwipeParse, SecondFrameAfterATwoTrackFrameIsCountedFromItsOwnStart)
{
    // Counted from the burst's start, the second frame would be left after its first track.
    const std::string first = D22Simulator::SwipeFrame(kTrack1, kTrack2);
    const std::string second = D22Simulator::SwipeFrame("%B5500000000000004^X/Y^2612?", ";5500000000000004=2612?");
    const XFujitsuSwipe s = Parse(first + second);
    EXPECT_EQ(s.Track1, "%B5500000000000004^X/Y^2612?");
    EXPECT_EQ(s.Track2, ";5500000000000004=2612?");
    EXPECT_EQ(s.Error, "");
}
