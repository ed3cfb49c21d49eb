#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/Pump.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"

using plat::Event;

TEST(Events, AutoResetIsTakenByOneWait)
{
    Event e(Event::AutoReset);
    EXPECT_FALSE(e.IsSet());
    e.Set();
    e.Set();  // two signals before a wait still make one
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(0));
}

TEST(Events, ManualResetStaysUntilReset)
{
    Event e(Event::ManualReset, true);
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
    e.Reset();  // resetting an unset event is harmless
    EXPECT_FALSE(e.IsSet());
}

TEST(Events, LowestSignalledIndexAnswersFirst)
{
    Event a(Event::AutoReset), b(Event::ManualReset), c(Event::AutoReset);
    Event* events[] = {&a, &b, &c};
    c.Set();
    b.Set();
    EXPECT_EQ(plat::WaitForEvents(events, 0), 1);
    b.Reset();
    a.Set();
    EXPECT_EQ(plat::WaitForEvents(events, 0), 0);
    EXPECT_EQ(plat::WaitForEvents(events, 0), 2);
    EXPECT_EQ(plat::WaitForEvents(events, 0), plat::kWaitTimeout);
}

TEST(Events, SetFromAnotherThreadWakesTheWait)
{
    Event e(Event::AutoReset);
    std::thread t([&] { e.Set(); });
    EXPECT_TRUE(e.Wait(-1));
    t.join();
}

TEST(Events, TimeOutFollowsTheFakeClock)
{
    plat::ScopedFakeClock clock;
    Event e(Event::AutoReset);
    auto result = std::async(std::launch::async, [&] { return e.Wait(30000); });
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    clock->AdvanceMs(29999);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock->AdvanceMs(1);
    EXPECT_FALSE(result.get());
}

TEST(Events, DescriptorWaitEndsOnCancel)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Event cancel(Event::ManualReset);
    EXPECT_EQ(plat::WaitForDescriptor(pair[0], POLLIN, 0, &cancel), plat::WaitResult::Timeout);
    std::thread t([&] { cancel.Set(); });
    EXPECT_EQ(plat::WaitForDescriptor(pair[0], POLLIN, -1, &cancel), plat::WaitResult::Cancelled);
    t.join();
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    cancel.Reset();
    short revents = 0;
    EXPECT_EQ(plat::WaitForDescriptor(pair[0], POLLIN, -1, &cancel, &revents), plat::WaitResult::Ready);
    EXPECT_TRUE(revents & POLLIN);
    close(pair[0]);
    close(pair[1]);
}

namespace {

class LambdaThread : public plat::Thread {
public:
    explicit LambdaThread(std::function<void(LambdaThread&)> body) : body_(std::move(body)) {}
    ~LambdaThread() override { WaitFor(); }

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(LambdaThread&)> body_;
};

}  // namespace

TEST(Threads, NothingRunsBeforeResume)
{
    std::atomic<int> runs{0};
    std::atomic<std::uint32_t> id{0};
    LambdaThread t([&](LambdaThread&) {
        id = plat::CurrentThreadId();
        ++runs;
    });
    EXPECT_FALSE(t.Started());
    EXPECT_EQ(t.ThreadId(), 0u);
    t.WaitFor();  // not started: returns at once
    EXPECT_EQ(runs, 0);
    t.Resume();
    t.Resume();
    t.WaitFor();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(t.Ended());
    EXPECT_EQ(t.ThreadId(), id.load());
    EXPECT_NE(id.load(), plat::CurrentThreadId());
}

TEST(Threads, TerminateRaisesFlagAndSignal)
{
    LambdaThread t([](LambdaThread& self) { self.TerminateSignal().Wait(-1); });
    t.Terminate();  // before it runs: still seen
    t.Resume();
    EXPECT_TRUE(t.EndedEvent().Wait(10000));
    EXPECT_TRUE(t.Terminated());
}
