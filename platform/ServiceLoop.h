// The service's main loop: a periodic tick, and stop requests (SIGTERM, SIGINT or RequestStop) that are
// acted on between ticks, never inside one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/Clock.h"

namespace plat {

// One loop per process at a time: it owns the process's SIGTERM and SIGINT handlers while it exists
// and restores the previous ones when destroyed. Its waits follow the clock in use, a FakeClock included.
class ServiceLoop : private ClockWatcher {
public:
    ServiceLoop();
    ~ServiceLoop() override;
    ServiceLoop(const ServiceLoop&) = delete;
    ServiceLoop& operator=(const ServiceLoop&) = delete;

    // False when the loop could not take the signals (another loop exists, or no wake descriptor).
    bool Ready() const { return installed_; }

    // Calls tick every intervalMs, the interval counted from the end of the previous tick, until a stop
    // is requested; returns then. A stop requested during a tick ends the loop when the tick has ended.
    void Run(std::int64_t intervalMs, const std::function<void()>& tick);

    // Asks the loop to stop; safe from any thread.
    void RequestStop();
    bool StopRequested() const;
    // The signal that asked for the stop, 0 when none did.
    int StopSignal() const;

private:
    void ClockChanged() override;
    void Wake();
    void Drain();
    // Waits until the deadline on the clock in use or until woken.
    void WaitUntil(std::int64_t deadlineNs);

    int wakeFd_ = -1;
    bool installed_ = false;
    std::atomic<bool> stop_{false};
};

}  // namespace plat
