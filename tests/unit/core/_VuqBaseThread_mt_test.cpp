#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/Format.h"
#include "core/TextHelpers.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "support/LogCapture.h"
#include "support/Pump.h"
#include "support/ScriptedThread.h"

using Step = ScriptedThread::Step;
using Lines = std::vector<LogLine>;

namespace {

Step Set(std::int32_t state)
{
    return [state](ScriptedThread& t) { t.SetState(state); };
}

Step Raise(const char* text)
{
    return [text](ScriptedThread&) { throw std::runtime_error(text); };
}

Step TerminateSelf()
{
    return [](ScriptedThread& t) { t.Terminate(); };
}

Step BaseStep()
{
    return [](ScriptedThread& t) { t.BaseProcessTask(); };
}

struct Row {
    const char* name;
    std::vector<Step> steps;
    int initResult;
    bool terminateFirst;
    Lines lines;
    int stepsRun;
    bool doneThread;
    const char* status;
};

}  // namespace

TEST(BaseThread, StartUpFailureAndTerminatePaths)
{
    const Row rows[] = {
        {"start-up completes, then halts",
         {Set(16), Set(26), Set(23)},
         1,
         false,
         {{"Waiting: Startup Complete", 2}, {"Shutdown", 1}},
         3,
         true,
         "Terminated"},
        {"InitThread fails", {Set(26)}, 0, false, {{"Initialization Failed - Thread Terminated", 0}}, 0, false, ""},
        {"InitThread raises",
         {Set(26)},
         ScriptedThread::kInitRaises,
         false,
         {{"init broke", 0}, {"Initialization Failed - Thread Terminated", 0}},
         0,
         false,
         ""},
        {"halted during start-up",
         {Set(16), Set(23)},
         1,
         false,
         {{"Initialization Failed - Thread Terminated", 0}},
         2,
         false,
         ""},
        {"an error during start-up repeats the step",
         {Raise("boom"), Set(26), Set(23)},
         1,
         false,
         {{"boom", 0}, {"Waiting: Startup Complete", 2}, {"Shutdown", 1}},
         3,
         true,
         "Terminated"},
        {"an error in the main phase ends the thread",
         {Set(27), Raise("bad")},
         1,
         false,
         {{"WaitConnect: Startup Complete", 2}, {"EXCEPTION: bad", 0}, {"Shutdown", 1}, {"bad", 0}},
         2,
         true,
         "Terminated"},
        {"terminated before it runs",
         {Set(26)},
         1,
         true,
         {{"Terminate Called", 1}, {"Shutdown", 1}},
         0,
         true,
         "Terminated"},
        {"terminated during start-up",
         {Set(16), TerminateSelf(), Set(26)},
         1,
         false,
         {{"Terminate Called", 1}, {"Shutdown", 1}},
         2,
         true,
         "Terminated"},
        {"a state of its own",
         {Set(201)},
         1,
         false,
         {{"Unknown State 201: Startup Complete", 2}, {"Shutdown", 1}},
         2,
         true,
         "Terminated"},
        {"the base step must be overridden",
         {BaseStep(), Set(26)},
         1,
         false,
         {{"You must override ZBaseThread.ProcessTask", 0}, {"Waiting: Startup Complete", 2}, {"Shutdown", 1}},
         3,
         true,
         "Terminated"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedThread t("Scripted", row.steps, row.initResult);
        EXPECT_EQ(t.GetState(), XThreadState::Holding);
        if (row.terminateFirst) t.Terminate();
        t.Resume();
        EXPECT_TRUE(t.WaitForStartup());  // the start-up signal comes on every path
        t.WaitFor();
        EXPECT_EQ(t.Lines(), row.lines);
        EXPECT_EQ(t.StepsRun(), row.stepsRun);
        EXPECT_EQ(t.DoneThreadRan(), row.doneThread);
        EXPECT_EQ(t.GetStatusText(), row.status);
        t.Terminate();  // after the end: neither lost nor a use of a closed event
    }
}

TEST(BaseThread, AnErrorInDoneThreadIsLoggedAndTheThreadStillEnds)
{
    ScriptedThread t("Scripted", {Set(26)});
    t.doneRaises = true;
    t.Resume();
    ASSERT_TRUE(t.WaitForStartup());
    t.WaitFor();
    EXPECT_EQ(t.Lines(), (Lines{{"Waiting: Startup Complete", 2}, {"done broke", 0}, {"Shutdown", 1}}));
    EXPECT_EQ(t.GetStatusText(), "Terminated");
}

TEST(BaseThread, StartupIsSignalledBeforeTheNextStep)
{
    std::promise<void> creatorReturned;
    auto returned = creatorReturned.get_future();
    ScriptedThread t("Scripted", {Set(26), [&](ScriptedThread&) {
                                      // Runs only once the creator's WaitForStartup has returned.
                                      EXPECT_EQ(returned.wait_for(std::chrono::seconds(20)), std::future_status::ready);
                                  }});
    t.Resume();
    EXPECT_TRUE(t.WaitForStartup());
    creatorReturned.set_value();
    t.WaitFor();
    EXPECT_EQ(t.StepsRun(), 3);
}

TEST(BaseThread, WaitForStartupGivesUpAfterTenSecondsWithoutMessages)
{
    plat::ScopedFakeClock clock;
    plat::Event release(plat::Event::AutoReset);
    ScriptedThread t("Slow", {[&](ScriptedThread&) { release.Wait(-1); }, Set(26)});
    t.Resume();
    std::atomic<plat::Hwnd> creatorWindow{0};
    plat::Event dispatched(plat::Event::AutoReset);
    auto startup = std::async(std::launch::async, [&] {
        plat::Window w([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
            dispatched.Set();
            return 0;
        });
        creatorWindow = w.Handle();
        bool ok = t.WaitForStartup();
        return std::make_pair(ok, clock->SteadyNs());
    });
    const std::int64_t start = clock->SteadyNs();
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    clock->AdvanceMs(6000);
    // A message for the creator's window starts the 10 s again.
    ASSERT_TRUE(plat::PostMessage(creatorWindow, plat::kWmUser, 0, 0));
    ASSERT_TRUE(dispatched.Wait(-1));
    ASSERT_TRUE(WaitForClockWaiters(*clock));  // the wait after the message
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clock->AdvanceMs(6000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(startup.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock->AdvanceMs(4000);
    auto [ok, at] = startup.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(at - start, 16000LL * 1000000);
    release.Set();
    t.WaitFor();
}

namespace {

// A thread that owns a window from its InitThread and runs the test's step in its main phase.
class WaitingThread : public ScriptedThread {
public:
    explicit WaitingThread(Step main) : ScriptedThread("Waiter", {Set(26), std::move(main)}) {}
    ~WaitingThread() override
    {
        Terminate();
        WaitFor();
    }
    plat::Hwnd Handle() const { return handle_.load(); }
    std::atomic<int> handled{0};
    std::atomic<std::int64_t> handledAt{0};
    std::atomic<std::uint32_t> handledOn{0};
    plat::Event handledEvent{plat::Event::AutoReset};
    std::atomic<bool> endOnMessage{false};  // the message handler terminates the thread

protected:
    std::int32_t InitThread() override
    {
        std::int32_t r = ScriptedThread::InitThread();
        window_ = std::make_unique<plat::Window>([this](std::uint32_t, std::uintptr_t, std::intptr_t) {
            handledAt = plat::CurrentClock().SteadyNs();
            handledOn = plat::CurrentThreadId();
            ++handled;
            if (endOnMessage) Terminate();
            handledEvent.Set();
            return 0;
        });
        handle_ = window_->Handle();
        return r;
    }
    void DoneThread() override
    {
        window_.reset();
        ScriptedThread::DoneThread();
    }

private:
    std::unique_ptr<plat::Window> window_;
    std::atomic<plat::Hwnd> handle_{0};
};

}  // namespace

TEST(BaseThread, WakeUpAnswersOnceAndTheNextWaitWaitsAgain)
{
    plat::ScopedFakeClock clock;
    std::atomic<int> first{-1}, second{-1};
    plat::Event firstDone(plat::Event::ManualReset);
    WaitingThread t([&](ScriptedThread& self) {
        first = self.WaitEvent(1000);
        firstDone.Set();
        second = self.WaitEvent(1000);
        self.SetState(XThreadState::Halted);
    });
    t.SleepWalk();  // before the thread runs: kept for its first wait
    EXPECT_EQ(t.Lines(), (Lines{{"SleepWalk", 1}}));
    t.Resume();
    ASSERT_TRUE(t.WaitForStartup());
    ASSERT_TRUE(firstDone.Wait(-1));  // no time-out: a fake-clock wait would never end
    EXPECT_EQ(first, weWakeUp);
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    clock->AdvanceMs(1000);
    t.WaitFor();
    EXPECT_EQ(second, weTimeout);
}

TEST(BaseThread, TerminateAnswersTheWaitAndLaterWaitsReturnAtOnce)
{
    plat::ScopedFakeClock clock;  // never advanced: no wait here ends by its time-out
    std::atomic<int> first{-1}, second{-1};
    WaitingThread t([&](ScriptedThread& self) {
        first = self.WaitEvent(10000);
        second = self.WaitEvent(10000);
        self.SleepAndPump(5000);
    });
    t.Resume();
    ASSERT_TRUE(t.WaitForStartup());
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    t.Terminate();
    t.WaitFor();
    EXPECT_EQ(first, weTerminated);
    EXPECT_EQ(second, weTimeout);
    EXPECT_EQ(t.Lines().back(), (LogLine{"Shutdown", 1}));
}

// A wait that follows one ended by a wake-up or a message looks again and again before it sleeps; what it
// answers stays: its time-out (with which the spin ends), a message dispatched inside it, the end of the
// thread. The spin asked for is longer than the test may last, so only the wait's own ends can end it. The
// third wait's time-out is far off: the clock may move once more after the second wait has ended, before
// the test sees that it has.
TEST(BaseThread, ASpinningWaitAnswersAsOneThatSleeps)
{
    plat::ScopedFakeClock clock;
    std::atomic<int> first{-1}, second{-1}, third{-1};
    WaitingThread t([&](ScriptedThread& self) {
        self.SetWaitSpin(600'000'000);
        first = self.WaitEvent(1000);
        second = self.WaitEvent(1000);
        third = self.WaitEvent(600'000);
    });
    t.SleepWalk();
    t.Resume();
    ASSERT_TRUE(t.WaitForStartup());
    // The second wait began on the clock as it is now or later: the clock moves until it has ended.
    for (int i = 0; i < 10000 && second == -1; ++i) {
        clock->AdvanceMs(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(first, weWakeUp);
    EXPECT_EQ(second, weTimeout);
    ASSERT_TRUE(WaitForClockWaiters(*clock));  // the third wait sleeps: the one before it ended in vain
    ASSERT_TRUE(plat::PostMessage(t.Handle(), plat::kWmUser, 0, 0));
    ASSERT_TRUE(t.handledEvent.Wait(10000));
    t.Terminate();
    t.WaitFor();
    EXPECT_EQ(third, weTerminated);
}

// Told to end while it dispatches what its wait found, a wait answers as one that the end woke; called after
// the end, a wait returns at once as a time-out.
TEST(BaseThread, AnEndDuringADispatchAnswersAsTheEnd)
{
    plat::ScopedFakeClock clock;
    std::atomic<int> during{-1}, after{-1};
    WaitingThread t([&](ScriptedThread& self) {
        during = self.WaitEvent(1000);
        after = self.WaitEvent(1000);
    });
    t.endOnMessage = true;
    t.Resume();
    ASSERT_TRUE(t.WaitForStartup());
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    ASSERT_TRUE(plat::PostMessage(t.Handle(), plat::kWmUser, 0, 0));
    t.WaitFor();
    EXPECT_EQ(during, weTerminated);
    EXPECT_EQ(after, weTimeout);
}

TEST(BaseThread, TimeOutStartsAgainAfterDispatchedMessages)
{
    plat::ScopedFakeClock clock;
    std::atomic<int> result{-1};
    std::atomic<std::int64_t> returnedAt{0};
    WaitingThread t([&](ScriptedThread& self) {
        int r = self.WaitEvent(1000);
        returnedAt = plat::CurrentClock().SteadyNs();
        result = r;
        self.SetState(XThreadState::Halted);
    });
    t.Resume();
    ASSERT_TRUE(t.WaitForStartup());
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    const std::int64_t start = clock->SteadyNs();
    clock->AdvanceMs(600);
    ASSERT_TRUE(plat::PostMessage(t.Handle(), plat::kWmUser, 0, 0));
    ASSERT_TRUE(t.handledEvent.Wait(10000));
    EXPECT_EQ(t.handledOn, t.ThreadId());  // dispatched on the waiting thread, inside its wait
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    clock->AdvanceMs(600);  // 1200 ms since the wait began, 600 since the message
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result, -1);
    clock->AdvanceMs(400);
    t.WaitFor();
    EXPECT_EQ(result, weTimeout);
    EXPECT_EQ(returnedAt - start, 1600LL * 1000000);
}

TEST(BaseThread, SleepAndPumpWithZeroDispatchesAtMostOneMessage)
{
    plat::Event posted(plat::Event::AutoReset);
    std::atomic<int> afterOne{-1}, afterTwo{-1};
    WaitingThread* self = nullptr;
    WaitingThread t([&](ScriptedThread& s) {
        posted.Wait(10000);
        s.SleepAndPump(0);
        afterOne = self->handled.load();
        s.SleepAndPump(0);
        afterTwo = self->handled.load();
        s.SetState(XThreadState::Halted);
    });
    self = &t;
    t.Resume();
    ASSERT_TRUE(t.WaitForStartup());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(plat::PostMessage(t.Handle(), plat::kWmUser, 0, 0));
    posted.Set();
    t.WaitFor();
    EXPECT_EQ(afterOne, 1);
    EXPECT_EQ(afterTwo, 2);
}

namespace {

// A thread that keeps the base's Log, so its lines go to the process-wide log.
class PlainThread : public ZVuqBaseThread {
public:
    using ZVuqBaseThread::ZVuqBaseThread;
    ~PlainThread() override { WaitFor(); }

protected:
    void ProcessTask() override
    {
        SetState(GetState() < XThreadState::Waiting ? XThreadState::Waiting : XThreadState::Halted);
    }
};

}  // namespace

TEST(BaseThread, LinesGoToTheLogUnderTheThreadsName)
{
    LogCapture log;
    PlainThread t("LongWorkerName");
    t.Resume();
    ASSERT_TRUE(t.WaitForStartup());
    t.WaitFor();
    const std::string head = Format("%-10.10s %8.8x ", "LongWorker", t.ThreadId());
    std::vector<std::string> ours;
    for (const std::string& line : log.Lines()) {
        if (line.rfind(head, 0) == 0) ours.push_back(line.substr(line.find('\t') + 1));
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Waiting: Startup Complete", "Shutdown"}));
}

// The owner's stop of a thread: the end as it comes, told in the log under the owner's names, with the
// owner's window messages served while it waits (the thread may be sending to one).
TEST(BaseThread, StopThreadTellsHowTheEndCameAndServesTheOwnersMessages)
{
    enum class End { WhenTold, AfterSendingToTheOwner, Never, NeverWhileMessagesFlow };
    struct Case {
        const char* name;
        End end;
        XStopResult result;
        std::vector<std::string> lines;  // section, text
        int dispatched;
    };
    const Case cases[] = {
        {"ends when told",
         End::WhenTold,
         XStopResult::Halted,
         {"ThreadMgr", "Stopped Killed", "Main", "Stopped Halted"},
         0},
        {"sends to its owner first",
         End::AfterSendingToTheOwner,
         XStopResult::Halted,
         {"ThreadMgr", "Stopped Killed", "Main", "Stopped Halted"},
         1},
        {"never ends", End::Never, XStopResult::Silent, {"ThreadMgr", "Stopped Killed", "Main", "Timeout"}, 0},
        {"never ends while messages flow",
         End::NeverWhileMessagesFlow,
         XStopResult::Overdue,
         {"ThreadMgr", "Stopped Killed", "Main", "Timeout - Thread wouldn't terminate"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::ScopedFakeClock clock;
        LogCapture log;
        int dispatched = 0;
        plat::Window owner([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
            ++dispatched;
            return 0;
        });
        const plat::Hwnd ownerWindow = owner.Handle();
        plat::Event release(plat::Event::ManualReset), running(plat::Event::ManualReset);
        ScriptedThread t("Stopped", {Set(26), [&](ScriptedThread& self) {
                                         running.Set();
                                         while (!self.Terminated()) self.WaitEvent(1000);
                                         if (c.end == End::AfterSendingToTheOwner)
                                             plat::SendMessage(ownerWindow, plat::kWmUser, 0, 0);
                                         if (c.end == End::Never || c.end == End::NeverWhileMessagesFlow) {
                                             // Once the owner waits: past its wait of 30 s, or past the 20 s
                                             // and then a message for it.
                                             WaitForClockWaiters(*clock, 1);
                                             clock->AdvanceMs(c.end == End::Never ? 30001 : 21000);
                                             if (c.end == End::NeverWhileMessagesFlow)
                                                 plat::PostMessage(ownerWindow, plat::kWmUser, 0, 0);
                                             release.Wait(-1);
                                         }
                                     }});
        t.Resume();
        ASSERT_TRUE(t.WaitForStartup());
        ASSERT_TRUE(running.Wait(-1));  // told to end inside its step, not before it
        EXPECT_EQ(StopThread(t, "ThreadMgr"), c.result);
        release.Set();
        t.WaitFor();
        EXPECT_EQ(dispatched, c.dispatched);
        std::vector<std::string> ours;
        for (const std::string& line : log.Lines()) {
            const std::string text = line.substr(line.find('\t') + 1);
            for (std::size_t i = 1; i < c.lines.size(); i += 2) {
                if (text == c.lines[i]) {
                    ours.push_back(TrimBlanks(line.substr(0, 10)));
                    ours.push_back(text);
                }
            }
        }
        EXPECT_EQ(ours, c.lines);
    }
}
