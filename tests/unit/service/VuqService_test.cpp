// The service frame: a tick steps the controller inside a guard, counts, reports the status every tenth
// tick and always re-enables the timer; a stop requested during a tick is handled after it.
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/ControllerHarness.h"
#include "support/Pump.h"
#include "platform/EventLog.h"
#include "platform/ServiceLoop.h"
#include "support/TempDir.h"
#include "service/VuqService.h"

namespace {

class RecordingHost : public plat::ServiceHost {
public:
    bool ReportRunning(const std::string& status) override { return ReportStatus(status); }
    bool ReportStatus(const std::string& status) override
    {
        statuses.push_back(status);
        return true;
    }
    bool ReportStopping() override { return true; }
    void ReportStopped() override {}
    std::vector<std::string> statuses;
};

TEST(ServiceFrame, AStepThatRaisesIsLoggedAndTheNextTickStartsFromWaitExplorer)
{
    ControllerHarness h;
    std::vector<std::string> seen;
    h.stepScript = [&](ZMainController& c) -> std::optional<bool> {
        seen.push_back(c.CurrentStateName());
        if (Probe(c).State == stStartup) throw std::runtime_error("step broke");
        return false;
    };
    RecordingHost host;
    TfrmVuqService frame(h.PrepareHost(), 1, &host);
    ASSERT_TRUE(frame.ServiceStart());
    EXPECT_TRUE(frame.AllowStop());

    frame.tmrMainTimer();
    EXPECT_TRUE(frame.TimerEnabled());
    EXPECT_EQ(frame.TickCounter(), 1);
    EXPECT_EQ(Probe(frame.Controller()).State, stWaitExplorer);
    frame.tmrMainTimer();
    EXPECT_EQ(seen, (std::vector<std::string>{"Startup", "WaitExplorer"}));
    EXPECT_EQ(h.CountLines("EXCEPT step broke"), 1);
    EXPECT_EQ(h.CountLogged("\"ResetOnException:  step broke\""), 1);

    for (int i = 2; i < 18; ++i) frame.tmrMainTimer();
    ASSERT_EQ(host.statuses.size(), 1u);  // at 9
    frame.tmrMainTimer();
    ASSERT_EQ(host.statuses.size(), 2u);  // at 19
    EXPECT_EQ(host.statuses[1], "Running; state WaitExplorer; accepts stop, shutdown");
    frame.ServiceStop();
    EXPECT_EQ(frame.Controller(), nullptr);
}

TEST(ServiceFrame, TheTickCounterWrapsAfter9999999AndTheReportsGoOn)
{
    RecordingHost host;
    TfrmVuqService frame(XControllerHost{}, 1, &host);  // no controller: the frame's counting alone
    std::vector<std::int32_t> reportedAt;
    for (std::int64_t i = 0; i < 10000019; ++i) {
        const std::size_t before = host.statuses.size();
        frame.tmrMainTimer();
        if (host.statuses.size() != before && (i < 20 || i > 9999980)) reportedAt.push_back(frame.TickCounter());
    }
    EXPECT_EQ(reportedAt, (std::vector<std::int32_t>{9, 19, 9999989, 9999999, 9, 19}));
    EXPECT_EQ(frame.TickCounter(), 19);
}

TEST(ServiceFrame, AStopRequestedDuringATickIsHandledAfterIt)
{
    ControllerHarness h;
    int steps = 0;
    bool tickFinished = false;
    h.stepScript = [&](ZMainController&) -> std::optional<bool> {
        if (++steps == 1) {
            ::kill(::getpid(), SIGTERM);
            tickFinished = true;
        }
        return false;
    };
    plat::ServiceLoop loop;
    ASSERT_TRUE(loop.Ready());
    TfrmVuqService frame(h.PrepareHost(), 1, nullptr);
    frame.ServiceStart();
    std::thread advancer([&] {
        if (WaitForClockWaiters(*h.clock, 1)) h.clock->AdvanceMs(TfrmVuqService::kTimerIntervalMs);
    });
    frame.ServiceExecute(loop);
    advancer.join();
    EXPECT_EQ(loop.StopSignal(), SIGTERM);
    EXPECT_TRUE(tickFinished);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(frame.TickCounter(), 1);
    frame.ServiceStop();
}

TEST(ServiceFrame, TheStartAndTheStopAreEvents)
{
    ControllerHarness h;
    h.stepScript = [](ZMainController&) -> std::optional<bool> { return false; };
    TfrmVuqService frame(h.PrepareHost(), 1, nullptr);
    const std::string events = plat::EventLogFile(h.host.EventLogFolder, "Vuq");
    frame.ServiceStart();
    EXPECT_NE(TempDir::ReadFile(events).find("\tInformation\t0x20000001\tService frmVuqService started, build " +
                                             std::to_string(VUQ_BUILD_NUMBER) + "\n"),
              std::string::npos);
    frame.tmrMainTimer();
    frame.ServiceStop();
    EXPECT_NE(TempDir::ReadFile(events).find(
                  "\tInformation\t0x20000001\tService frmVuqService stopping in state Startup\n"),
              std::string::npos)
        << TempDir::ReadFile(events);
    frame.ServiceStop();  // a second stop has nothing left to tell
}

}  // namespace
