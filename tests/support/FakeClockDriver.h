// Moves a fake clock on, a step at a time, while some thread waits on it and the test's peers are idle, so
// that waits of seconds pass at once and no answer a peer is about to give is overtaken by the clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/Clock.h"

class FakeClockDriver {
public:
    FakeClockDriver(plat::FakeClock& clock, std::function<bool()> idle, std::int64_t stepMs = 10);
    ~FakeClockDriver();
    FakeClockDriver(const FakeClockDriver&) = delete;
    FakeClockDriver& operator=(const FakeClockDriver&) = delete;

    // Stops moving the clock (and joins the driver's thread); the clock stands still from then on.
    void Stop();

private:
    plat::FakeClock& FClock;
    std::function<bool()> FIdle;
    std::int64_t FStepMs;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};
