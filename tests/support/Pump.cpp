#include "Pump.h"

#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "platform/Messages.h"

namespace {

std::int32_t MsLeft(std::int64_t deadline)
{
    std::int64_t left = deadline - plat::CurrentClock().SteadyNs();
    return left <= 0 ? 0 : static_cast<std::int32_t>((left + 999999) / 1000000);
}

}  // namespace

bool PumpUntil(const std::function<bool()>& done, std::int32_t timeoutMs)
{
    const std::int64_t deadline = plat::DeadlineAfterMs(timeoutMs);
    while (!done()) {
        while (plat::PeekAndDispatch()) {
            if (done()) return true;
        }
        if (MsLeft(deadline) == 0) return done();
        plat::MsgWait({}, MsLeft(deadline));
    }
    return true;
}

int PumpFor(std::int32_t timeoutMs)
{
    const std::int64_t deadline = plat::DeadlineAfterMs(timeoutMs);
    int count = 0;
    for (;;) {
        while (plat::PeekAndDispatch()) ++count;
        if (MsLeft(deadline) == 0) return count;
        plat::MsgWait({}, MsLeft(deadline));
    }
}

bool PumpPolling(const std::function<bool()>& done)
{
    for (int i = 0; i < 2000 && !done(); ++i) PumpFor(10);
    return done();
}

bool WaitForClockWaiters(plat::FakeClock& clock, std::size_t n)
{
    for (int i = 0; i < 10000; ++i) {
        if (clock.WatcherCount() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool WaitUntil(const std::function<bool()>& done, std::int32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
