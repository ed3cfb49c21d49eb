#include "platform/ServiceLoop.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "support/Pump.h"

namespace {

using namespace std::chrono_literals;

TEST(ServiceLoop, TicksUntilAStopRequest)
{
    plat::ServiceLoop loop;
    ASSERT_TRUE(loop.Ready());
    int ticks = 0;
    loop.Run(1, [&] {
        if (++ticks == 5) loop.RequestStop();
    });
    EXPECT_EQ(ticks, 5);
    EXPECT_TRUE(loop.StopRequested());
    EXPECT_EQ(loop.StopSignal(), 0);
}

TEST(ServiceLoop, ASignalDuringATickIsHandledWhenTheTickHasEnded)
{
    plat::ServiceLoop loop;
    int ticks = 0;
    bool tickFinished = false;
    loop.Run(1, [&] {
        if (++ticks == 3) {
            ::kill(::getpid(), SIGTERM);
            EXPECT_TRUE(WaitUntil([&] { return loop.StopSignal() == SIGTERM; }));  // the handler has run
            tickFinished = true;
        }
    });
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(tickFinished);
    EXPECT_EQ(loop.StopSignal(), SIGTERM);
}

TEST(ServiceLoop, ASignalBetweenTicksEndsTheWaitAtOnce)
{
    plat::ServiceLoop loop;
    std::atomic<int> ticks{0};
    std::thread sender([] {
        std::this_thread::sleep_for(20ms);
        ::kill(::getpid(), SIGINT);
    });
    auto start = std::chrono::steady_clock::now();
    loop.Run(60000, [&] { ++ticks; });  // the first tick is a minute away
    sender.join();
    EXPECT_EQ(ticks.load(), 0);
    EXPECT_EQ(loop.StopSignal(), SIGINT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(ServiceLoop, AStopFromAnotherThreadEndsTheWait)
{
    plat::ServiceLoop loop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(10ms);
        loop.RequestStop();
    });
    int ticks = 0;
    loop.Run(60000, [&] { ++ticks; });
    stopper.join();
    EXPECT_EQ(ticks, 0);
}

TEST(ServiceLoop, DispatchesTheThreadsMessagesBetweenTicks)
{
    plat::ServiceLoop loop;
    int handled = 0;
    bool inTick = false, duringTick = false;
    plat::Window window([&](std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        duringTick = duringTick || inTick;
        if (message == plat::kWmUser && ++handled == 2) loop.RequestStop();
        return 7;
    });
    std::intptr_t answer = 0;
    std::thread sender([&] {
        plat::PostMessage(window.Handle(), plat::kWmUser, 0, 0);
        plat::SendMessage(window.Handle(), plat::kWmUser, 0, 0, &answer);  // answered by the waiting loop
    });
    int ticks = 0;
    loop.Run(60000, [&] {
        inTick = true;
        ++ticks;
        inTick = false;
    });
    sender.join();
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(answer, 7);
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(duringTick);
}

TEST(ServiceLoop, FollowsAFakeClock)
{
    plat::ScopedFakeClock clock;
    plat::ServiceLoop loop;
    std::atomic<int> ticks{0};
    std::atomic<std::int64_t> tickedAt{0};
    std::thread runner([&] {
        loop.Run(250, [&] {
            tickedAt = clock->SteadyNs();
            ++ticks;
        });
    });
    const std::int64_t start = clock->SteadyNs();
    for (int i = 0; i < 5000 && clock->WatcherCount() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ticks.load(), 0);  // no time has passed on the clock in use
    // Step the clock 50 ms at a time: each tick comes once 250 ms have passed since the last one ended.
    for (int elapsed = 50; elapsed <= 1000; elapsed += 50) {
        clock->AdvanceMs(50);
        if (elapsed % 250 == 0) {
            for (int i = 0; i < 5000 && ticks.load() < elapsed / 250; ++i) std::this_thread::sleep_for(1ms);
            EXPECT_EQ(ticks.load(), elapsed / 250) << "at " << elapsed << " ms";
            // The next interval counts from the end of the tick: step on only once the loop waits again.
            for (int i = 0; i < 5000 && clock->WatcherCount() == 0; ++i) std::this_thread::sleep_for(1ms);
        } else {
            std::this_thread::sleep_for(2ms);  // time for a wrong early tick to show
            EXPECT_EQ(ticks.load(), elapsed / 250) << "at " << elapsed << " ms";
        }
    }
    loop.RequestStop();
    runner.join();
    EXPECT_EQ(ticks.load(), 4);
    EXPECT_EQ(tickedAt.load() - start, 1000 * 1000000LL);
}

TEST(ServiceLoop, OnlyOneLoopOwnsTheSignalsAndGivesThemBack)
{
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
        plat::ServiceLoop first;
        plat::ServiceLoop second;
        EXPECT_TRUE(first.Ready());
        EXPECT_FALSE(second.Ready());
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler);
    plat::ServiceLoop again;
    EXPECT_TRUE(again.Ready());
    EXPECT_EQ(again.StopSignal(), 0);  // an earlier loop's signal does not carry over
}

}  // namespace
