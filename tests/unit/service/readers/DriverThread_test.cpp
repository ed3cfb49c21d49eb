// What one completed read of the wedge reader becomes: the track split, and the record of clear and
// encrypting-reader (P2PE) mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/readers/DriverThread.h"

namespace {

const std::string kT1 = "%B4111111111111111^DOE/JOHN^2512101?";
const std::string kT2 = ";4111111111111111=2512101?";

}  // namespace

TEST(DriverTrackSplit, Table)
{
    struct Case {
        std::string raw;
        bool found;
        std::string track;
    } cases[] = {
        {kT1 + kT2 + "\r", true, kT1 + kT2},
        {kT2 + kT1, true, kT1 + kT2},  // track 1 always first
        {kT1, true, kT1},
        {kT2 + "\r", true, kT2},
        {"%E?;E?", false, ""},
        {"%E?" + kT2, true, kT2},
        {kT1 + ";E?", true, kT1},
        {"xx%B1?", false, ""},      // the characters ahead make the whole segment a dropped one
        {"xx?%B1?", true, "%B1?"},  // closed by their own '?', they leave the track alone
        {"%A?%B?", true, "%B?"},    // a later segment of the same kind replaces an earlier one
        {";1?;2?", true, ";2?"},
        {"%E123456?", true, "%E123456?"},  // 9 characters: no error segment
        {"%E12345?", false, ""},           // 8 characters: an error segment
        {";E12345?", false, ""},
        {";E123456?", true, ";E123456?"},
        {"%B1?trailing", true, "%B1?"},  // characters after the last '?' are dropped
        {"12345", false, ""},
        {"?", false, ""},
        {"", false, ""},
        {"%XE?", true, "%XE?"},  // "%E" must appear as such
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("raw \"" + c.raw + "\"");
        std::string track = "left over";
        EXPECT_EQ(SplitDriverTracks(c.raw, track), c.found);
        EXPECT_EQ(track, c.track);
    }
}

TEST(DriverTrackSplit, LogsOnlyLengthsAtTheSensitiveLevel)
{
    std::vector<std::pair<std::string, int>> lines;
    std::string track;
    SplitDriverTracks("xx?" + kT1 + kT2, track, [&](const std::string& t, int l) { lines.emplace_back(t, l); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "Track1 \"36 bytes (not shown)\"  Track2 \"26 bytes (not shown)\"  NewTrack \"62 bytes "
                              "(not shown)\"");
    EXPECT_EQ(lines[0].second, 4);
}

TEST(DriverRecord, ClearAndEncryptingReaderModes)
{
    struct Case {
        const char* name;
        std::string raw;
        bool p2pe;
        std::int32_t readerType;
        std::int32_t type;
        std::string trackInfo, deviceType, deviceData;
        std::int32_t deviceDataLength;
        std::vector<std::string> lines;
    } cases[] = {
        {"a swipe", kT1 + kT2 + "\r", false, 0, 6, kT1 + kT2, "", "", 0, {"Track:  \"62 bytes (not shown)\""}},
        {"error segments only", "%E?;E?", false, 0, 22, "%E?;E?", "", "", 0, {"bad track ignored"}},
        {"no track", "12345", false, 0, 22, "12345", "", "", 0, {"bad track ignored"}},
        {"nothing read", "", false, 0, 22, "", "", "", 0, {"bad track ignored"}},
        {"P2PE block", "0201008312AB", true, 3, 6, "", "03", "0201008312AB", 12, {}},
        {"P2PE with clear track text", kT2, true, 1, 6, "", "01", kT2, 26, {}},
        {"P2PE, nothing read", "", true, 7, 6, "", "07", "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        ZVuqControlBuf record;
        record.SetTrackInfo("stale");
        BuildDriverRecord(c.raw, c.p2pe, c.readerType, record, [&](const std::string& t, int l) {
            if (t.rfind("Track1 ", 0) != 0) lines.push_back(t);
        });
        EXPECT_EQ(record.FunctionCode, c.type);
        EXPECT_EQ(record.TrackInfo(), c.trackInfo);
        EXPECT_EQ(record.DeviceType(), c.deviceType);
        EXPECT_EQ(record.DeviceData(), c.deviceData);
        EXPECT_EQ(record.DeviceDataLength(), c.deviceDataLength);
        EXPECT_EQ(lines, c.lines);
        // The record as the controller's mailbox reads it back.
        ZVuqControlBuf copy;
        copy.LoadFromText(record.SaveToText());
        EXPECT_EQ(copy.FunctionCode, c.type);
        EXPECT_EQ(copy.TrackInfo(), c.trackInfo);
        EXPECT_EQ(copy.DeviceDataLength(), c.deviceDataLength);
    }
}
