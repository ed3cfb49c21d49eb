#include <gtest/gtest.h>

#include <string>

#include "core/_VuqTrackHandler.h"
#include "support/LogCapture.h"

TEST(TrackHandler, AccountNumbers)
{
    struct Case {
        std::string swipe, account;
    } cases[] = {
        {";4111 1111 1111 1111=2512101?", "4111111111111111"},
        {"%B4111111111111111^CARDHOLDER/TEST^2512101?", "4111111111111111"},
        {"%b4111111111111111^cardholder/test^2512101?", "4111111111111111"},
        {"M4111111111111111=2612?", "4111111111111111"},
        {";E?", ""},
        {";12AB34?", "1234"},
        {"%A12X34?56?", "1234"},  // track 1 in no known shape: its digits up to a "?" after one
        {"%?B1?", "1"},
        {"%Z", ""},
        {"%B 4111^X", "4111"},
        {";4111=2512?", "4111"},
        {";4111X1111=2512?", "4111"},
        {"M 5454 5454=0703?", "54545454"},
        {"m5454=0703?", "5454"},
        {"B4111111111111111^", ""},
        {"M=", ""},
        {"4111111111111111", ""},
        {"ab", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        ZVuqTrackHandler track;
        track.AssignSwipe(c.swipe);
        EXPECT_EQ(track.GetAccountNumber(), c.account) << c.swipe;
    }
}

TEST(TrackHandler, TrackIsUpperCased)
{
    ZVuqTrackHandler track;
    track.AssignSwipe("%b4111111111111111^cardholder/test\xe9^2512101?");
    EXPECT_EQ(track.GetTrack(), "%B4111111111111111^CARDHOLDER/TEST\xe9^2512101?");
    // A new swipe replaces the old one whole; Clear empties both fields.
    track.AssignSwipe(";E?");
    EXPECT_EQ(track.GetTrack(), ";E?");
    EXPECT_EQ(track.GetAccountNumber(), "");
    track.AssignSwipe("M5454=0703?");
    track.Clear();
    EXPECT_EQ(track.GetTrack(), "");
    EXPECT_EQ(track.GetAccountNumber(), "");
}

TEST(TrackHandler, ShortTextIsLoggedUnderTrack)
{
    LogCapture log;
    ZVuqTrackHandler track;
    track.AssignSwipe(";1");
    EXPECT_EQ(track.GetAccountNumber(), "");
    std::vector<std::string> lines = log.Lines();
    bool found = false;
    for (const std::string& line : lines)
        found |= line.rfind("Track      ", 0) == 0 && line.substr(line.find('\t') + 1) == "bytes equal to 2";
    EXPECT_TRUE(found);
}
