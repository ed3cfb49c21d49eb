// The readers' work on a swipe leaves no copy of it in memory given back: each case runs one step under a
// watch of the freed blocks and counts those that still hold the account number.
#include <gtest/gtest.h>

#include <string>

#include "core/SecureWipe.h"
#include "service/readers/DriverThread.h"
#include "service/readers/PortListThread.h"
#include "support/FreedBlocks.h"
#include "tools/readers/D22Simulator.h"

namespace {

const std::string kPan = "4111111111111111";
const std::string kTrack1 = "%B" + kPan + "^DOE/JOHN^2512101?";
const std::string kTrack2 = ";" + kPan + "=2512101?";

}  // namespace

TEST(ReaderWipe, TrackSplit)
{
    const std::string raw = "junk?" + kTrack1 + "%A?" + kTrack1 + kTrack2 + kTrack2 + "tail";
    const std::string expected = kTrack1 + kTrack2;  // made before the watch, as are all texts of the test
    XFreedBlockWatch watch(kPan);
    {
        std::string track;
        EXPECT_TRUE(SplitDriverTracks(raw, track, [](const std::string&, int) {}));
        EXPECT_TRUE(track == expected);
        SecureWipe(track);
    }
    EXPECT_EQ(watch.Unwiped(), 0);
    EXPECT_GT(watch.Freed(), 0);
}

TEST(ReaderWipe, DriverRecordOfBothModes)
{
    const std::string raw = kTrack1 + kTrack2;
    XFreedBlockWatch watch(kPan);
    for (bool p2pe : {false, true}) {
        ZVuqControlBuf record;
        BuildDriverRecord(raw, p2pe, 1, record, [](const std::string&, int) {});
        record.Clear();
    }
    EXPECT_EQ(watch.Unwiped(), 0);
}

TEST(ReaderWipe, FujitsuSwipeParse)
{
    const std::string frame = D22Simulator::SwipeFrame(kTrack1, kTrack2) + D22Simulator::SwipeFrame(kTrack1, "");
    XFreedBlockWatch watch(kPan);
    {
        XFujitsuSwipe swipe;
        ParseFujitsuSwipe(reinterpret_cast<const unsigned char*>(frame.data()), frame.size(), swipe);
        EXPECT_EQ(swipe.Track1, kTrack1);
        EXPECT_EQ(swipe.Track2, kTrack2);
    }
    EXPECT_EQ(watch.Unwiped(), 0);
}
