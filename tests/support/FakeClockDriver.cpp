#include "FakeClockDriver.h"

#include <chrono>

namespace {

constexpr auto kPoll = std::chrono::microseconds(50);
// How long a step waits for a waiter it woke to leave before the next step may follow. A waiter that takes
// longer sees a clock one step further on, as it would on a slow machine.
constexpr int kSettlePolls = 8;

}  // namespace

FakeClockDriver::FakeClockDriver(plat::FakeClock& clock, std::function<bool()> idle, std::int64_t stepMs)
    : FClock(clock), FIdle(std::move(idle)), FStepMs(stepMs), FThread([this] {
          while (!FStop.load()) {
              const std::size_t waiting = FClock.WatcherCount();
              if (waiting == 0 || (FIdle && !FIdle())) {
                  std::this_thread::sleep_for(kPoll);
                  continue;
              }
              FClock.AdvanceMs(FStepMs);
              for (int i = 0; i < kSettlePolls && FClock.WatcherCount() >= waiting && !FStop.load(); ++i)
                  std::this_thread::sleep_for(kPoll);
          }
      })
{
}

FakeClockDriver::~FakeClockDriver() { Stop(); }

void FakeClockDriver::Stop()
{
    FStop.store(true);
    if (FThread.joinable()) FThread.join();
}
