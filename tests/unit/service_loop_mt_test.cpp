#include "platform/ServiceLoop.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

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
            std::this_thread::sleep_for(5ms);  // the handler has surely run by now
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

TEST(ServiceLoop, FollowsAFakeClock)
{
    plat::ScopedFakeClock clock;
    plat::ServiceLoop loop;
    std::atomic<int> ticks{0};
    std::thread runner([&] { loop.Run(250, [&] { ++ticks; }); });
    auto waitFor = [&](int n) {
        for (int i = 0; i < 2000 && ticks.load() < n; ++i) std::this_thread::sleep_for(1ms);
        return ticks.load();
    };
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ticks.load(), 0);  // no time has passed on the clock in use
    clock->AdvanceMs(250);
    EXPECT_EQ(waitFor(1), 1);
    clock->AdvanceMs(1000);
    EXPECT_EQ(waitFor(2), 2);
    loop.RequestStop();
    runner.join();
    EXPECT_EQ(ticks.load(), 2);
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
