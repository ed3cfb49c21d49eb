#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Thread.h"
#include "support/Pump.h"

using namespace plat;

namespace {

constexpr std::uint32_t kTest = kWmUser + 1;

// A window that records what reaches it, and on which thread.
struct Recorder {
    struct Seen {
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        std::uint32_t thread;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    std::unique_ptr<Window> window;

    Recorder()
        : window(std::make_unique<Window>([this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
              std::lock_guard<std::mutex> g(lock);
              seen.push_back(Seen{m, w, l, CurrentThreadId()});
              return static_cast<std::intptr_t>(w * 2);
          }))
    {
    }
    Hwnd Handle() const { return window->Handle(); }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return seen.size();
    }
};

// A thread that owns a window and pumps until told to stop.
class PumpThread : public Thread {
public:
    PumpThread()
    {
        Resume();
        ready_.Wait(10000);
    }
    ~PumpThread() override
    {
        Stop();
        WaitFor();
    }
    void Stop() { Terminate(); }
    Hwnd Handle() const { return handle_.load(); }
    std::uint32_t Id() const { return ThreadId(); }
    std::atomic<bool> blockInProc{false};
    Event procEntered{Event::AutoReset};
    Event releaseProc{Event::AutoReset};

protected:
    void Execute() override
    {
        Window w([this](std::uint32_t m, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
            if (blockInProc) {
                procEntered.Set();
                releaseProc.Wait(10000);
            }
            if (m == kTest + 1) ReplyMessage(7);
            return static_cast<std::intptr_t>(wp + 1);
        });
        handle_ = w.Handle();
        ready_.Set();
        Event* stop = &TerminateSignal();
        while (MsgWait({&stop, 1}, -1) == 1) {
            while (!Terminated() && PeekAndDispatch()) {
            }
        }
    }

private:
    std::atomic<Hwnd> handle_{0};
    Event ready_{Event::AutoReset};
};

}  // namespace

TEST(Windows, IdsAreNeverReused)
{
    Hwnd first;
    {
        Window w([](std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
        first = w.Handle();
        EXPECT_NE(first, 0u);
        EXPECT_TRUE(IsWindow(first));
    }
    EXPECT_FALSE(IsWindow(first));
    Window again([](std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
    EXPECT_GT(again.Handle(), first);
    EXPECT_FALSE(PostMessage(first, kTest, 0, 0));
}

TEST(Windows, PostedMessagesKeepTheirOrder)
{
    Recorder r;
    std::thread poster([&] {
        for (std::uintptr_t i = 0; i < 200; ++i) ASSERT_TRUE(PostMessage(r.Handle(), kTest, i, 0));
    });
    ASSERT_TRUE(PumpUntil([&] { return r.Count() == 200; }));
    poster.join();
    for (std::uintptr_t i = 0; i < 200; ++i) {
        EXPECT_EQ(r.seen[i].wParam, i);
        EXPECT_EQ(r.seen[i].thread, CurrentThreadId());  // only on the owner, only inside its pump
    }
}

TEST(Windows, MessagesForADestroyedWindowAreDropped)
{
    Recorder keep;
    auto gone = std::make_unique<Recorder>();
    ASSERT_TRUE(PostMessage(gone->Handle(), kTest, 1, 0));
    ASSERT_TRUE(PostMessage(keep.Handle(), kTest, 2, 0));
    gone->window.reset();
    EXPECT_EQ(PumpFor(0), 1);
    EXPECT_EQ(gone->Count(), 0u);
    EXPECT_EQ(keep.Count(), 1u);
}

TEST(Windows, PostFromAnotherThreadEndsTheOwnersWait)
{
    Recorder r;
    Event never(Event::AutoReset);
    Event* events[] = {&never};
    std::thread poster([&] { PostMessage(r.Handle(), kTest, 5, 0); });
    EXPECT_EQ(MsgWait(events, -1), 1);
    poster.join();
    EXPECT_TRUE(PeekAndDispatch());
    EXPECT_FALSE(PeekAndDispatch());
    EXPECT_EQ(r.Count(), 1u);
}

TEST(Windows, EventsAnswerBeforeInputAndTimeOutFollowsTheClock)
{
    ScopedFakeClock clock;
    Recorder r;
    Event a(Event::AutoReset), b(Event::AutoReset);
    Event* events[] = {&a, &b};
    PostMessage(r.Handle(), kTest, 0, 0);
    b.Set();
    EXPECT_EQ(MsgWait(events, 1000), 1);
    EXPECT_EQ(MsgWait(events, 1000), 2);
    PumpFor(0);

    auto result = std::async(std::launch::async, [&] {
        Event* own[] = {&a};
        return MsgWait(own, 1000);
    });
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    clock->AdvanceMs(999);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock->AdvanceMs(1);
    EXPECT_EQ(result.get(), kWaitTimeout);
}

// A wait that looks again and again before it sleeps answers as one that sleeps at once: an event before
// input, input, another thread's signal or message, the time-out (with which the spin ends: the spin asked
// for here is longer than the test may last).
TEST(Windows, ASpinningWaitAnswersAsOneThatSleeps)
{
    for (const std::int32_t spinUs : {0, 600'000'000}) {
        SCOPED_TRACE(spinUs);
        ScopedFakeClock clock;
        Recorder r;
        Event a(Event::AutoReset), b(Event::AutoReset);
        Event* events[] = {&a, &b};
        PostMessage(r.Handle(), kTest, 0, 0);
        b.Set();
        EXPECT_EQ(MsgWait(events, 1000, spinUs), 1);
        EXPECT_EQ(MsgWait(events, 1000, spinUs), 2);
        PumpFor(0);
        EXPECT_EQ(MsgWait(events, 0, spinUs), kWaitTimeout);
        std::thread setter([&] { a.Set(); });
        EXPECT_EQ(MsgWait(events, -1, spinUs), 0);
        setter.join();
        std::thread poster([&] { PostMessage(r.Handle(), kTest, 5, 0); });
        EXPECT_EQ(MsgWait(events, -1, spinUs), 2);
        poster.join();
        EXPECT_EQ(PumpFor(0), 1);
        EXPECT_EQ(r.Count(), 2u);
    }
}

TEST(Windows, SendMessageAcrossThreadsReturnsTheResult)
{
    PumpThread t;
    std::intptr_t result = 0;
    ASSERT_TRUE(SendMessage(t.Handle(), kTest, 41, 0, &result));
    EXPECT_EQ(result, 42);
    ASSERT_TRUE(SendMessage(t.Handle(), kTest + 1, 41, 0, &result));
    EXPECT_EQ(result, 7);  // answered early by ReplyMessage

    Recorder own;
    ASSERT_TRUE(SendMessage(own.Handle(), kTest, 3, 0, &result));  // same thread: a direct call
    EXPECT_EQ(result, 6);
    EXPECT_EQ(own.Count(), 1u);
}

TEST(Windows, SendMessageIsReleasedWhenTheTargetThreadEnds)
{
    auto t = std::make_unique<PumpThread>();
    t->blockInProc = true;
    Hwnd target = t->Handle();
    // First message occupies the target; the second waits in its queue when the thread ends.
    auto first = std::async(std::launch::async, [&] { return SendMessage(target, kTest, 1, 0); });
    ASSERT_TRUE(t->procEntered.Wait(10000));
    t->blockInProc = false;
    std::atomic<bool> secondDone{false};
    std::intptr_t secondResult = -1;
    std::thread second([&] {
        bool ok = SendMessage(target, kTest, 2, 0, &secondResult);
        EXPECT_FALSE(ok);
        secondDone = true;
    });
    t->Stop();
    t->releaseProc.Set();
    EXPECT_TRUE(first.get());
    t.reset();  // the thread has ended: its window is gone, queued senders are released
    second.join();
    EXPECT_TRUE(secondDone);
    EXPECT_FALSE(IsWindow(target));
    EXPECT_FALSE(SendMessage(target, kTest, 3, 0));
}

TEST(Windows, TimersFollowTheSteadyClock)
{
    ScopedFakeClock clock;
    Recorder r;
    ASSERT_TRUE(SetWindowTimer(r.Handle(), 9, 250));
    EXPECT_EQ(PumpFor(0), 0);
    clock->AdvanceMs(249);
    EXPECT_EQ(PumpFor(0), 0);
    clock->AdvanceMs(1);
    EXPECT_EQ(MsgWait({}, 0), 0);  // a due timer is input
    EXPECT_EQ(PumpFor(0), 1);
    ASSERT_EQ(r.Count(), 1u);
    EXPECT_EQ(r.seen[0].message, kWmTimer);
    EXPECT_EQ(r.seen[0].wParam, 9u);
    // Several periods late still make one message, and the period starts again from then.
    clock->AdvanceMs(1000);
    EXPECT_EQ(PumpFor(0), 1);
    clock->AdvanceMs(249);
    EXPECT_EQ(PumpFor(0), 0);
    clock->AdvanceMs(1);
    EXPECT_EQ(PumpFor(0), 1);

    auto waited = std::async(std::launch::async, [&] {
        Window w([](std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
        SetWindowTimer(w.Handle(), 1, 500);
        return MsgWait({}, 10000);
    });
    ASSERT_TRUE(WaitForClockWaiters(*clock));
    clock->AdvanceMs(500);
    EXPECT_EQ(waited.get(), 0);  // woken by its timer, not by the time-out

    ASSERT_TRUE(KillWindowTimer(r.Handle(), 9));
    EXPECT_FALSE(KillWindowTimer(r.Handle(), 9));
    clock->AdvanceMs(1000);
    EXPECT_EQ(PumpFor(0), 0);
}

TEST(Windows, ThreadEndTakesItsWindowsAlong)
{
    Hwnd left = 0;
    {
        PumpThread t;
        left = t.Handle();
        EXPECT_TRUE(IsWindow(left));
    }
    EXPECT_FALSE(IsWindow(left));
    EXPECT_FALSE(PostMessage(left, kTest, 0, 0));
}
