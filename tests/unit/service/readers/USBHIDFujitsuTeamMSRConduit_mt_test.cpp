// The Team reader protocol against scripted readers on a fake hidraw tree, on a fake clock that moves on
// only while the conduit sleeps and the readers have answered everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/HidReaderRig.h"
#include "support/LogCapture.h"
#include "support/Pump.h"
#include "platform/Clock.h"
#include "service/readers/USBHIDFujitsuTeamMSRConduit.h"

namespace {

using tools::StatusFrame;
using tools::TrackFrame;
using tools::XFrame;
using tools::XReaderReport;
using tools::XReaderScript;
using tools::XSwipeAnswer;
using Conduit = ZUSBHIDFujitsuTeamMSRConduit;

const std::string kT1 = "%B4111111111111111^CARDHOLDER/TEST^2512101000000?";
const std::string kT1b = "%B4111111111111111^OTHER/NAME^2512101000000?";
const std::string kT2 = ";4111111111111111=2512101000000?";
const std::string kT2Short = ";4111111111111111=2512?";
// Tracks short enough for both to fit one 64-byte report.
const std::string kT1Short = "%B4111111111111111^A^2512?";
const std::string kT1bShort = "%B4111111111111111^B^2512?";
const std::string kBoth = kT1Short + kT2Short;

XFrame BothTracks() { return TrackFrame(0, {{1, 0, kT1Short}, {2, 0, kT2Short}}); }

XReaderReport Report(XFrame frame, std::int64_t afterMs = 0, bool echo = true)
{
    return {std::move(frame), echo, afterMs};
}

class TeamReader : public ::testing::Test {
protected:
    plat::ScopedFakeClock clock;
    LogCapture log;
    HidReaderRig rig{*clock};
    tools::FakeHidraw& tree = rig.tree;
    plat::HidrawBackend& backend = rig.backend;
    tools::ScriptedTeamReader& reader = rig.reader;

    int AddReader(XReaderScript script = {})
    {
        const int n = tree.Add({});
        reader.SetScript(n, std::move(script));
        return n;
    }
    std::int64_t NowMs() { return clock->SteadyNs() / 1000000; }
    bool Logged(const std::string& text) { return log.CountLines(text) > 0; }
    int CountLogged(const std::string& text) { return log.CountLines(text); }
};

// ----- frames and sequence numbers -----

TEST_F(TeamReader, EveryFrameSentOverTwoCyclesByteForByte)
{
    const int dev = AddReader();
    for (int i = 0; i < 2; ++i) reader.QueueSwipe(dev, {Report(BothTracks())});
    {
        Conduit conduit(backend);
        ASSERT_TRUE(conduit.OpenDevices());
        std::string text;
        EXPECT_EQ(conduit.GetSwipeFromDevice(text, 60000), Conduit::gsSwipe);
        EXPECT_EQ(conduit.GetSwipeFromDevice(text, 60000), Conduit::gsSwipe);
    }  // the conduit resets the reader as it goes
    const std::vector<XFrame> expected = {
        {0x02, 0x06, 0x00, 0x01, 0x00, 0xF7},              // reset, opening
        {0x02, 0x07, 0x03, 0x01, 0x03, 0x01, 0xEF},        // cycle 1: response on
        {0x02, 0x08, 0x03, 0x02, 0x01, 0x01, 0x03, 0xEC},  //          get swipe
        {0x02, 0x07, 0x03, 0x03, 0x03, 0x01, 0xED},        // cycle 2
        {0x02, 0x08, 0x03, 0x04, 0x01, 0x01, 0x03, 0xEA},
        {0x02, 0x06, 0x00, 0x05, 0x00, 0xF3},  // reset, closing
    };
    EXPECT_EQ(reader.Frames(dev), expected);
    // Each went out as a whole output report: the report id 0, the frame, zeros.
    const auto reports = reader.Received(dev);
    ASSERT_EQ(reports.size(), expected.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        std::vector<std::uint8_t> whole(65, 0);
        std::copy(expected[i].begin(), expected[i].end(), whole.begin() + 1);
        EXPECT_EQ(reports[i], whole) << i;
    }
}

TEST_F(TeamReader, SequenceRunsTo255ThenOnFrom1AndEachResetStartsAgain)
{
    const int dev = AddReader();
    Conduit conduit(backend);
    ASSERT_TRUE(conduit.OpenDevices());
    const std::string path = conduit.Paths().at(0);
    for (int i = 1; i <= 255; ++i) ASSERT_EQ(conduit.NextSequence(path), i);
    EXPECT_EQ(conduit.NextSequence(path), 1);
    EXPECT_EQ(conduit.NextSequence(path), 2);
    EXPECT_EQ(conduit.NextSequence("hid#vid_04c5&pid_1307&mi_00#hidraw7"), 0);

    EXPECT_TRUE(conduit.SendResetCmd());  // sent with the current value 3, then back to 1
    EXPECT_EQ(reader.Frames(dev).back(), (XFrame{0x02, 0x06, 0x00, 0x03, 0x00, 0xF5}));
    EXPECT_EQ(conduit.NextSequence(path), 1);
}

TEST_F(TeamReader, TwoReadersKeepTheirOwnSequences)
{
    const int a = AddReader();
    const int b = AddReader();
    Conduit conduit(backend);
    ASSERT_TRUE(conduit.OpenDevices());
    ASSERT_EQ(conduit.Paths().size(), 2u);
    conduit.NextSequence(conduit.Paths()[0]);
    conduit.NextSequence(conduit.Paths()[0]);
    EXPECT_TRUE(conduit.SendMSRReponseOnCmd());
    EXPECT_EQ(reader.Frames(a).back(), (XFrame{0x02, 0x07, 0x03, 0x03, 0x03, 0x01, 0xED}));
    EXPECT_EQ(reader.Frames(b).back(), (XFrame{0x02, 0x07, 0x03, 0x01, 0x03, 0x01, 0xEF}));
}

TEST_F(TeamReader, TwoReadersTheOneThatAnswersGivesTheSwipe)
{
    AddReader();
    const int b = AddReader();
    reader.QueueSwipe(b, {Report(BothTracks())});
    Conduit conduit(backend);
    ASSERT_TRUE(conduit.OpenDevices());
    std::string text;
    EXPECT_EQ(conduit.GetSwipeFromDevice(text, 60000), Conduit::gsSwipe);
    EXPECT_EQ(text, kBoth);
    EXPECT_EQ(reader.GetSwipeCount(0), 1);  // the command went to both
    EXPECT_EQ(reader.GetSwipeCount(b), 1);
}

// ----- acknowledgements -----

struct XAckCase {
    std::uint8_t Code;
    bool ResetAcknowledged;
    const char* ResetLine;
    bool ResponseOnAcknowledged;
    const char* ResponseOnLine;
};

TEST_F(TeamReader, ResponseCodesJudgedPerCommand)
{
    const XAckCase cases[] = {
        {0x00, true, nullptr, true, nullptr},
        {0x23, false, "SendResetCmd returned unknown Response Code (0x23) @247", true, "Already On @348"},
        {0x80, false, "Illegal command parameters @227", false, "Illegal Command @353"},
        {0x96, true, "Transmitting buffer low @232", true, "Transmitting buffer low @358"},
        {0x97, false, "Check-sum error @237", false, "Check-sum error @363"},
        {0x99, false, "Illegal device number @242", false, "Illegal device number @368"},
        {0x9A, false, "SendResetCmd returned unknown Response Code (0x9A) @247", true, "Sequence NO. Error @373"},
        {0x5A, false, "SendResetCmd returned unknown Response Code (0x5A) @247", false,
         "SendMSRReponseOnCmd returned unknown Response Code (0x5A) @378"},
    };
    const int dev = AddReader();
    Conduit conduit(backend);
    ASSERT_TRUE(conduit.OpenDevices());
    for (const XAckCase& c : cases) {
        XReaderScript script;
        script.ResetAck = c.Code;
        script.ResponseOnAck = c.Code;
        reader.SetScript(dev, script);
        const int resetFailures = CountLogged("SendResetCmd failed to send @282");
        const int onFailures = CountLogged("SendMSRReponseOnCmd Response Timed Out");
        EXPECT_EQ(conduit.SendResetCmd(), c.ResetAcknowledged) << std::hex << int(c.Code);
        EXPECT_EQ(conduit.SendMSRReponseOnCmd(), c.ResponseOnAcknowledged) << std::hex << int(c.Code);
        if (c.ResetLine) {
            EXPECT_TRUE(Logged(c.ResetLine)) << c.ResetLine;
        }
        if (c.ResponseOnLine) {
            EXPECT_TRUE(Logged(c.ResponseOnLine)) << c.ResponseOnLine;
        }
        EXPECT_EQ(CountLogged("SendResetCmd failed to send @282"), resetFailures + (c.ResetAcknowledged ? 0 : 1));
        EXPECT_EQ(CountLogged("SendMSRReponseOnCmd Response Timed Out"),
                  onFailures + (c.ResponseOnAcknowledged ? 0 : 1));
    }
}

TEST_F(TeamReader, AReaderThatNeverAcknowledgesStaysInUseAfterThreeSeconds)
{
    XReaderScript silent;
    silent.ResetAck = std::nullopt;
    AddReader(silent);
    Conduit conduit(backend);
    const std::int64_t start = NowMs();
    EXPECT_TRUE(conduit.OpenDevices());
    EXPECT_GE(NowMs() - start, 3000);
    EXPECT_LT(NowMs() - start, 3500);
    EXPECT_TRUE(conduit.HasDevices());
    EXPECT_TRUE(Logged("SendResetCmd failed to send @282"));
}

// ----- swipes -----

struct XSwipeCase {
    const char* Name;
    XReaderScript Script;  // acknowledgement codes; the swipe answer is Answer
    XSwipeAnswer Answer;
    std::uint16_t Timeout;
    int Result;
    std::string Text;
    std::vector<std::string> Lines;   // logged
    std::vector<std::string> Absent;  // not logged
    std::int64_t MinMs, MaxMs;        // fake time the wait took
};

XReaderScript Acks(std::optional<std::uint8_t> responseOn, std::optional<std::uint8_t> getSwipe)
{
    XReaderScript s;
    s.ResponseOnAck = responseOn;
    s.GetSwipeAck = getSwipe;
    return s;
}

// A track 2 frame whose data length byte claims more bytes than its report holds.
XFrame Overrun()
{
    XFrame f = TrackFrame(0, {{2, 0, ";1?"}});
    f[7] = 0x60;
    return f;
}

// Two blocks whose second claims 200 bytes.
XFrame SecondOverrun()
{
    XFrame f = TrackFrame(0, {{1, 0, "%A?"}, {2, 0, ";1?"}});
    f[14] = 200;
    return f;
}

std::vector<XSwipeCase> SwipeCases()
{
    const XReaderScript plain = Acks(0x00, std::nullopt);
    return {
        {"TwoBlockFrame",
         plain,
         {Report(BothTracks())},
         60000,
         1,
         kBoth,
         {"Additional Tracks In Frame @609", "Swipe Data Received"},
         {},
         0,
         999},
        {"SecondBlockLongerThanTheFirst",
         plain,
         {Report(TrackFrame(0, {{1, 0, "%A?"}, {2, 0, kT2}}))},
         60000,
         1,
         "%A?" + kT2,
         {},
         {},
         0,
         999},
        {"TwoSingleTrackFrames",
         plain,
         {Report(TrackFrame(0, {{1, 0, kT1}})), Report(TrackFrame(0, {{2, 0, kT2}}))},
         60000,
         1,
         kT1 + kT2,
         {},
         {},
         0,
         999},
        {"TrackTwoFirstStillReadsTrackOneFirst",
         plain,
         {Report(TrackFrame(0, {{2, 0, kT2}})), Report(TrackFrame(0, {{1, 0, kT1}}))},
         60000,
         1,
         kT1 + kT2,
         {},
         {},
         0,
         999},
        {"TrackOneAloneAfterASecond", plain, {Report(TrackFrame(0, {{1, 0, kT1}}))}, 60000, 1, kT1, {}, {}, 1000, 1999},
        {"TrackTwoAloneAfterASecond",
         plain,
         {Report(TrackFrame(0, {{2, 0, kT2Short}}))},
         60000,
         1,
         kT2Short,
         {},
         {},
         1000,
         1999},
        {"SecondTrackWithinItsSecond",
         plain,
         {Report(TrackFrame(0, {{1, 0, kT1}})), Report(TrackFrame(0, {{2, 0, kT2}}), 700)},
         60000,
         1,
         kT1 + kT2,
         {},
         {},
         700,
         1499},
        {"TrackAlreadyHeldKeepsTheFirst",
         plain,
         {Report(TrackFrame(0, {{1, 0, kT1}})), Report(TrackFrame(0, {{1, 0, kT1b}})),
          Report(TrackFrame(0, {{2, 0, kT2}}))},
         60000,
         1,
         kT1 + kT2,
         {},
         {},
         0,
         1999},
        {"SecondBlockReplacesAHeldTrack",
         plain,
         {Report(TrackFrame(0, {{1, 0, kT1}})), Report(TrackFrame(0, {{2, 0, kT2Short}, {1, 0, kT1bShort}}))},
         60000,
         1,
         kT1bShort + kT2Short,
         {"Additional Tracks In Frame @609"},
         {},
         0,
         1999},
        {"StatusReadError",
         plain,
         {Report(StatusFrame(0, 1, 1))},
         60000,
         2,
         "",
         {"Track1 Read Error @532"},
         {},
         0,
         999},
        {"StatusReadTimeout",
         plain,
         {Report(StatusFrame(0, 2, 4))},
         60000,
         3,
         "",
         {"Track2 Read Timeout @533", "Timeout waiting for swipe @697"},
         {},
         0,
         999},
        {"StatusOfAnotherKindEndsWithoutASwipe",
         plain,
         {Report(StatusFrame(0, 1, 2))},
         60000,
         0,
         "",
         {},
         {"Timeout waiting for swipe @697"},
         0,
         999},
        {"TrackFrameReadError",
         plain,
         {Report(TrackFrame(0, {{2, 1, kT2}}))},
         60000,
         2,
         "",
         {"Track2 Read Error @638"},
         {},
         0,
         999},
        {"TrackFrameReadTimeout",
         plain,
         {Report(TrackFrame(0, {{1, 4, kT1}}))},
         60000,
         3,
         "",
         {"Track1 Read Timeout @630"},
         {},
         0,
         999},
        {"Silence",
         plain,
         {},
         5000,
         3,
         "",
         {"Timeout waiting for swipe @723", "Timeout waiting for swipe @697"},
         {},
         5000,
         5499},
        {"DuplicateReportIgnored",
         plain,
         {Report(TrackFrame(0, {{1, 0, kT1}})), Report(TrackFrame(0, {{1, 0, kT1}})),
          Report(TrackFrame(0, {{2, 0, kT2}}))},
         60000,
         1,
         kT1 + kT2,
         {"Duplicate Response, Ignoring @510"},
         {},
         0,
         1999},
        {"AckOnlyWhileWaitingForTheSwipe",
         Acks(0x00, 0x96),
         {Report(BothTracks())},
         60000,
         1,
         kBoth,
         {"Command ack only (0x96) - Transmit buffer low @511"},
         {},
         0,
         999},
        {"IllegalParametersWhileWaitingForTheSwipe",
         Acks(0x00, 0x80),
         {Report(BothTracks())},
         60000,
         1,
         kBoth,
         {"Failed to activate AutoInput Mode (0x80) - Illegal Command Parameter @507"},
         {},
         0,
         999},
        {"ResponseAlreadyOnCountsAsAcknowledged",
         Acks(0x23, std::nullopt),
         {Report(BothTracks())},
         60000,
         1,
         kBoth,
         {"Already On @348"},
         {"SendMSRReponseOnCmd Response Timed Out"},
         0,
         999},
        {"UnexpectedTrackNumberIgnored",
         plain,
         {Report(TrackFrame(0, {{3, 0, "123"}})), Report(TrackFrame(0, {{2, 0, kT2}}))},
         60000,
         1,
         kT2,
         {"Unexpected track number (3) @585"},
         {},
         1000,
         1999},
        {"FrameOfAnotherCommandIgnored",
         plain,
         {Report({0x02, 0x0A, 0x05, 0x00, 0x00, 0x02, 0x00, 0x01, 0x04, 0xEA}), Report(BothTracks())},
         60000,
         1,
         kBoth,
         {},
         {},
         0,
         999},
        // Track lengths are checked against the report: an overrun is dropped and the reader listened to again.
        {"TrackLengthPastTheReportIgnored",
         plain,
         {Report(Overrun(), 0, false), Report(TrackFrame(0, {{2, 0, kT2}}))},
         60000,
         1,
         kT2,
         {"Track frame reaches past its report (65 bytes), ignored"},
         {},
         1000,
         1999},
        {"SecondBlockPastTheReportIgnored",
         plain,
         {Report(SecondOverrun(), 0, false), Report(BothTracks())},
         60000,
         1,
         kBoth,
         {"Track frame reaches past its report (65 bytes), ignored"},
         {},
         0,
         999},
        // A track in the last second of the wait is a swipe, and the other track still gets its second.
        {"TrackInTheLastSecondIsASwipe",
         plain,
         {Report(TrackFrame(0, {{2, 0, kT2}}), 1500)},
         2000,
         1,
         kT2,
         {},
         {"Timeout waiting for swipe @723"},
         2500,
         2999},
        {"SecondTrackAfterTheTimeoutInItsSecond",
         plain,
         {Report(TrackFrame(0, {{1, 0, kT1}}), 1500), Report(TrackFrame(0, {{2, 0, kT2}}), 800)},
         2000,
         1,
         kT1 + kT2,
         {},
         {},
         2300,
         2999},
    };
}

void PrintTo(const XSwipeCase& c, std::ostream* os) { *os << c.Name; }

class TeamReaderSwipes : public TeamReader, public ::testing::WithParamInterface<XSwipeCase> {};

TEST_P(TeamReaderSwipes, ResultTextAndTime)
{
    const XSwipeCase& c = GetParam();
    XReaderScript script = c.Script;
    script.Swipes.push_back(c.Answer);
    AddReader(script);
    Conduit conduit(backend);
    ASSERT_TRUE(conduit.OpenDevices());

    std::string text = "left over";
    const std::int64_t start = NowMs();
    EXPECT_EQ(conduit.GetSwipeFromDevice(text, c.Timeout), c.Result);
    const std::int64_t took = NowMs() - start;
    EXPECT_EQ(text, c.Text);
    EXPECT_GE(took, c.MinMs);
    EXPECT_LE(took, c.MaxMs);
    for (const std::string& line : c.Lines) EXPECT_TRUE(Logged(line)) << line;
    for (const std::string& line : c.Absent) EXPECT_FALSE(Logged(line)) << line;
    // The card's characters never reach the log.
    for (const std::string& t : log.Texts()) EXPECT_EQ(t.find("4111111111"), std::string::npos) << t;
}

INSTANTIATE_TEST_SUITE_P(Swipes, TeamReaderSwipes, ::testing::ValuesIn(SwipeCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// ----- failures -----

TEST_F(TeamReader, SendsThatFailAreTriedFourTimes)
{
    const int dev = AddReader();
    Conduit conduit(backend);
    ASSERT_TRUE(conduit.OpenDevices());
    tree.Unplug(dev);
    std::string text;
    EXPECT_EQ(conduit.GetSwipeFromDevice(text, 60000), Conduit::gsTimeout);
    EXPECT_TRUE(Logged("Sending Output Report Failed (0x20) (" + conduit.Paths()[0] + ") @1081"));  // EPIPE
    // The error told is the last one: the read armed after the write finds the device gone (ENODEV).
    EXPECT_EQ(CountLogged("Failed to send MSR Response On command with error(0x13), retrying @399"), 3);
    EXPECT_EQ(CountLogged("Failed to resend MSR Response On command with error(0x13).  @403"), 1);
    EXPECT_EQ(CountLogged("Failed to send get swipe command with error(0x13), retrying @685"), 3);
    EXPECT_EQ(CountLogged("Failed to resend get swipe command with error(0x13).  @689"), 1);
    EXPECT_TRUE(Logged("Timeout waiting for swipe @697"));
}

TEST_F(TeamReader, AReaderThatCannotBeUsedIsLeftOut)
{
    tree.Add({.DescriptorFails = true});
    {
        Conduit conduit(backend);
        EXPECT_FALSE(conduit.OpenDevices());
        EXPECT_FALSE(conduit.HasDevices());
    }
    const int good = AddReader();
    Conduit conduit(backend);
    EXPECT_TRUE(conduit.OpenDevices());
    EXPECT_EQ(conduit.Paths(), std::vector<std::string>{"hid#vid_04c5&pid_1307&mi_00#hidraw1"});
    EXPECT_EQ(reader.Frames(good).at(0), (XFrame{0x02, 0x06, 0x00, 0x01, 0x00, 0xF7}));
}

TEST_F(TeamReader, NoReaderNoDevices)
{
    tree.Add({.Vendor = 0x046D});
    tree.Add({.Interface = 1});
    Conduit conduit(backend);
    EXPECT_FALSE(conduit.OpenDevices());
    EXPECT_FALSE(conduit.HasDevices());
    EXPECT_EQ(tree.Opens(0) + tree.Opens(1), 0);
}

// A reader whose descriptor declares 6-byte input reports: each report it sends arrives cut to 7 bytes with
// the report id, too short for a status or track frame's track and status, and is dropped unread past its
// end; its acknowledgements still fit.
TEST_F(TeamReader, ReportsCutShortByTheirDescriptorAreDropped)
{
    std::vector<std::uint8_t> descriptor = tools::VendorReportDescriptor64();
    descriptor[15] = 6;  // the input report's count
    const int dev = tree.Add({.Descriptor = descriptor});
    reader.SetScript(dev, {});
    reader.QueueSwipe(dev, {Report(StatusFrame(0, 1, 1)), Report(TrackFrame(0, {{2, 0, kT2}}))});
    Conduit conduit(backend);
    ASSERT_TRUE(conduit.OpenDevices());
    std::string text;
    EXPECT_EQ(conduit.GetSwipeFromDevice(text, 2000), Conduit::gsTimeout);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(Logged("Track1 Read Error @532"));
    EXPECT_FALSE(Logged("SendMSRReponseOnCmd Response Timed Out"));
}

// ----- cancelling -----

TEST_F(TeamReader, CancelEndsTheWaitAtOnceAndKeepsNoTrack)
{
    const int dev = AddReader();
    reader.QueueSwipe(dev, {Report(TrackFrame(0, {{1, 0, kT1}}))});
    plat::Event cancel(plat::Event::ManualReset);
    Conduit conduit(backend, &cancel);
    ASSERT_TRUE(conduit.OpenDevices());

    // Move the clock only 400 ms into the wait: the track is in, its second not yet over.
    std::atomic<int> result{-1};
    std::string text;
    std::thread swipe([&] { result = conduit.GetSwipeFromDevice(text, 60000); });
    EXPECT_TRUE(WaitUntil([&] { return reader.GetSwipeCount(dev) == 1; }));
    rig.ClockLimit = clock->SteadyNs() + 400LL * 1000000;
    EXPECT_TRUE(WaitUntil([&] { return clock->SteadyNs() >= rig.ClockLimit.load() && clock->WatcherCount() > 0; }));
    const std::int64_t stopped = clock->SteadyNs();
    cancel.Set();
    swipe.join();
    EXPECT_EQ(result.load(), Conduit::gsNoSwipe);
    EXPECT_EQ(text, "");
    EXPECT_EQ(clock->SteadyNs(), stopped);  // no time had to pass
}

}  // namespace
