// The USB HID reader thread against scripted readers on a fake hidraw tree, on a fake clock that moves on
// only while the thread sleeps and the readers have answered everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/ControllerHarness.h"
#include "support/HidReaderRig.h"
#include "support/LogCapture.h"
#include "support/Pump.h"
#include "service/readers/FujitsuUSBHIDThread.h"

namespace {

using tools::StatusFrame;
using tools::TrackFrame;

// Short enough for both to fit one 64-byte report.
const std::string kT1 = "%B4111111111111111^A^2512?";
const std::string kT2 = ";4111111111111111=2512?";

tools::XSwipeAnswer BothTracks() { return {{TrackFrame(0, {{1, 0, kT1}, {2, 0, kT2}})}}; }

bool NoCardDataIn(const std::vector<std::string>& texts)
{
    return std::none_of(texts.begin(), texts.end(),
                        [](const std::string& t) { return t.find("4111111111") != std::string::npos; });
}

class FujHidThread : public ::testing::Test {
protected:
    plat::ScopedFakeClock clock;
    LogCapture log;
    HidReaderRig rig{*clock};
    tools::FakeHidraw& tree = rig.tree;
    tools::ScriptedTeamReader& reader = rig.reader;

    std::mutex lock;
    std::vector<std::pair<std::int32_t, std::string>> records;

    ZControlCallback Collect()
    {
        return [this](const ZVuqControlBuf& r) {
            std::lock_guard guard(lock);
            records.emplace_back(r.FunctionCode, r.TrackInfo());
        };
    }
    std::size_t Records()
    {
        std::lock_guard guard(lock);
        return records.size();
    }
    std::vector<std::string> Texts() { return log.Texts(); }
    std::ptrdiff_t Where(const std::string& text)
    {
        const auto texts = Texts();
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    }
};

TEST_F(FujHidThread, WithoutAReaderItHaltsAfterStartup)
{
    tree.Add({.Vendor = 0x046D});
    ZFujitsuUSBHIDThread thread("FUJHID", Collect(), &rig.backend);
    EXPECT_EQ(thread.GetState(), XThreadState::Holding);
    thread.Resume();
    EXPECT_TRUE(thread.WaitForStartup());
    ASSERT_TRUE(WaitUntil([&] { return thread.Ended(); }));
    EXPECT_EQ(thread.GetState(), XThreadState::Halted);
    // Holding, then Startup (its line), then Initialize (the end of the start-up), then Halted.
    const auto texts = Texts();
    const std::ptrdiff_t startup = Where("-startup-");
    const std::ptrdiff_t initialize = Where("Initialize: Startup Complete");
    const std::ptrdiff_t none = Where("NO HIDDevices Match VID(04c5) & PID(1307) @614");
    ASSERT_LT(none, static_cast<std::ptrdiff_t>(texts.size()));
    EXPECT_LT(startup, initialize);
    EXPECT_LT(initialize, none);
    EXPECT_EQ(Where("-waiting for swipe-"), static_cast<std::ptrdiff_t>(texts.size()));
    EXPECT_EQ(Records(), 0u);
    EXPECT_EQ(tree.Opens(0), 0);
}

TEST_F(FujHidThread, AReadErrorIsHandedOverAndTheNextCycleFollows)
{
    const int dev = tree.Add({});
    reader.QueueSwipe(dev, {{StatusFrame(0, 1, 1)}});
    reader.QueueSwipe(dev, BothTracks());
    ZFujitsuUSBHIDThread thread("FUJHID", Collect(), &rig.backend);
    thread.Resume();
    ASSERT_TRUE(thread.WaitForStartup());
    ASSERT_TRUE(WaitUntil([&] { return Records() == 2; }));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(records[0], std::make_pair(std::int32_t{cmtMsrReadFailed}, std::string()));
        EXPECT_EQ(records[1], std::make_pair(std::int32_t{cmtTrackRead}, kT1 + kT2));
    }
    EXPECT_EQ(thread.GetState(), XThreadState::Waiting);
    EXPECT_LT(Where("Track Read Error @137"), Where("Swipe Data Received @123"));
    EXPECT_TRUE(NoCardDataIn(Texts()));
    // The thread is still in its third cycle: its destructor ends and joins it.
}

class FujHidTerminate : public FujHidThread, public ::testing::WithParamInterface<bool> {};

TEST_P(FujHidTerminate, InTheMiddleOfACycleEndsWithoutWaitingItOut)
{
    const bool flagOnly = GetParam();  // the controller only raises the flag of a reader thread at shutdown
    const int dev = tree.Add({});
    ZFujitsuUSBHIDThread thread("FUJHID", Collect(), &rig.backend);
    thread.Resume();
    ASSERT_TRUE(thread.WaitForStartup());
    // In the swipe wait of the first cycle.
    ASSERT_TRUE(WaitUntil([&] { return reader.GetSwipeCount(dev) == 1 && clock->WatcherCount() > 0; }));
    rig.driver.Stop();
    const std::int64_t stopped = clock->SteadyNs();
    if (flagOnly) {
        thread.plat::Thread::Terminate();
    } else {
        thread.Terminate();
    }
    // No time passes on the clock: every wait of the thread wakes on the terminate signal.
    EXPECT_TRUE(WaitUntil([&] { return thread.Ended(); }));
    EXPECT_EQ(clock->SteadyNs(), stopped);
    EXPECT_EQ(Records(), 0u);
    EXPECT_EQ(reader.GetSwipeCount(dev), 1);
    // The reader was reset as the thread ended.
    EXPECT_TRUE(WaitUntil([&] {
        const auto frames = reader.Frames(dev);
        return !frames.empty() && frames.back().size() == 6 && frames.back()[2] == 0x00;
    }));
}

INSTANTIATE_TEST_SUITE_P(Stops, FujHidTerminate, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "FlagOnly" : "Terminate"); });

// A factory whose HID reader thread is the real one, counting what it hands the real controller.
class HidFactory : public FakeThreadFactory {
public:
    std::atomic<int> swipes{0};
    ZServiceThreadPtr CreateFUJHID(ZControlCallback onSwipe) override
    {
        return ZThreadFactory::CreateFUJHID([this, onSwipe](const ZVuqControlBuf& r) {
            ++swipes;
            onSwipe(r);
        });
    }
};

TEST(FujHidController, ASwipeIsOneTrackReadInTheControllersReaderMailbox)
{
    ControllerHarness h;
    HidReaderRig rig(*h.clock);
    const int dev = rig.tree.Add({});
    rig.reader.QueueSwipe(dev, BothTracks());
    HidFactory factory;
    factory.Hid = &rig.backend;
    h.host.Threads = &factory;
    // The controller (and the reader thread it owns) goes first, also when a check below gives up.
    struct DestroyFirst {
        ControllerHarness& h;
        ~DestroyFirst() { h.Destroy(); }
    } destroyFirst{h};
    ZMainController& c = h.Create();
    c.StartThreads();
    auto swiped = [&] {
        std::lock_guard guard(Probe(c).MainCS);
        return Probe(c).DriverBuf.FunctionCode != 0;
    };
    ASSERT_TRUE(WaitUntil(swiped));
    {
        std::lock_guard guard(Probe(c).MainCS);
        EXPECT_EQ(Probe(c).DriverBuf.FunctionCode, cmtTrackRead);
        EXPECT_EQ(Probe(c).DriverBuf.ApiSignature.str(), "4");
        EXPECT_EQ(Probe(c).DriverBuf.TrackInfo(), kT1 + kT2);
    }
    // The next cycle has begun, and nothing more came.
    ASSERT_TRUE(WaitUntil([&] { return rig.reader.GetSwipeCount(dev) == 2; }));
    EXPECT_EQ(factory.swipes.load(), 1);
    EXPECT_TRUE(NoCardDataIn(h.Texts()));
}

}  // namespace
