// The console program's worker-thread base: what differs from the service's base.
#include "utilities/restart/ConsoleBaseThread.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "support/LogCapture.h"
#include "support/Pump.h"

namespace {

// Each ProcessTask runs the next step; once they are used up the thread halts.
class StepThread : public ZConsoleBaseThread {
public:
    using Step = std::function<void(StepThread&)>;
    StepThread(const std::string& name, std::vector<Step> steps) : ZConsoleBaseThread(name), steps_(std::move(steps)) {}
    ~StepThread()
    {
        if (Started() && !Ended()) {
            Terminate();
            WaitFor();
        }
    }

protected:
    void ProcessTask() override
    {
        if (next_ < steps_.size())
            steps_[next_++](*this);
        else
            SetState(XThreadState::Halted);
    }

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
};

StepThread::Step Set(std::int32_t state)
{
    return [state](StepThread& t) { t.SetState(state); };
}

}  // namespace

TEST(ConsoleBaseThread, EveryLineOfTheThreadAndTheBaseIsWrittenAtLevelZero)
{
    LogCapture log(0);  // only level-0 lines reach the file
    std::atomic<bool> waiting{false};
    StepThread t("Console", {Set(16), Set(ZConsoleBaseThread::Waiting), [](StepThread& s) { s.Log("own line"); },
                             [&](StepThread& s) {
                                 waiting = true;
                                 s.WaitEvent(-1);  // until terminated
                             }});
    t.Resume();
    ASSERT_TRUE(t.WaitForStartup());
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
    t.Terminate();
    t.WaitFor();
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Started", "Waiting: Startup Complete", "own line",
                                                     "Terminate Called", "Shutdown"}));
}

TEST(ConsoleBaseThread, AnErrorEndsTheThreadWithItsLinesAtLevelZero)
{
    LogCapture log(0);
    StepThread t("Console", {Set(ZConsoleBaseThread::Waiting), [](StepThread&) { throw std::runtime_error("bad"); }});
    t.Resume();
    ASSERT_TRUE(t.WaitForStartup());
    t.WaitFor();
    EXPECT_EQ(t.GetState(), XThreadState::Halted);
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{"Started", "Waiting: Startup Complete", "EXCEPTION: bad", "Shutdown", "bad"}));
}

TEST(ConsoleBaseThread, StateNamesEndAtWaiting)
{
    StepThread t("Console", {});
    const char* const names[] = {"Holding", "Startup",   "Down",   "Error", "Debug",  "Idle",
                                 "Process", "Available", "Halted", "Ready", "Waiting"};
    for (int state = 15; state <= 25; ++state) EXPECT_EQ(t.StateName(state), names[state - 15]) << state;
    for (int state : {14, 26, 30, 0, -1}) EXPECT_EQ(t.StateName(state), "Unknown State " + std::to_string(state));
}

TEST(ConsoleBaseThread, TheTimerRunsFromConstructionAndStartUpLeavesItAlone)
{
    plat::ScopedFakeClock clock;
    StepThread t("Console", {Set(ZConsoleBaseThread::Waiting), [](StepThread& s) { s.WaitEvent(-1); }});
    EXPECT_FALSE(t.TimerExpired());
    clock->AdvanceMs(5000);
    t.Resume();
    ASSERT_TRUE(t.WaitForStartup());
    clock->AdvanceMs(1);  // a timer set again at start-up would have expired now
    EXPECT_FALSE(t.TimerExpired());
    clock->AdvanceMs(5000);
    EXPECT_TRUE(t.TimerExpired());
    t.SetTimer(2);
    EXPECT_FALSE(t.TimerExpired());
    clock->AdvanceMs(2001);
    EXPECT_TRUE(t.TimerExpired());
}

TEST(ConsoleBaseThread, TheCreatorsPacedWaitDispatchesTheCreatorsMessages)
{
    StepThread t("Console", {});
    int dispatched = 0;
    plat::Window w([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
        ++dispatched;
        return 0;
    });
    ASSERT_TRUE(plat::PostMessage(w.Handle(), plat::kWmUser, 0, 0));
    ASSERT_TRUE(plat::PostMessage(w.Handle(), plat::kWmUser, 0, 0));
    t.SleepAndPump(0);  // at most one message
    EXPECT_EQ(dispatched, 1);
    t.SleepAndPump(120);
    EXPECT_EQ(dispatched, 2);
}
