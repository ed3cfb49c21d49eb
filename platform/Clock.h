// The one clock of a program: a steady clock for deadlines and a wall clock for time stamps.
// Tests replace it with a FakeClock so that long time-outs pass in milliseconds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

// Told when a clock jumps, so that a waiter can recompute its time-out.
class ClockWatcher {
public:
    virtual ~ClockWatcher() = default;
    virtual void ClockChanged() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic nanoseconds; only differences are meaningful.
    virtual std::int64_t SteadyNs() = 0;
    // Nanoseconds since 1970-01-01 00:00:00 UTC.
    virtual std::int64_t WallNs() = 0;
    // Waiters that must hear of jumps (fake clocks only; a running clock needs no watchers). AddWatcher is
    // false when the clock never jumps, and then the watcher need not be removed.
    virtual bool AddWatcher(ClockWatcher*) { return false; }
    virtual void RemoveWatcher(ClockWatcher*) {}
};

// The clock in use: the system clock unless a test has installed another one.
Clock& CurrentClock();

// Installs a clock for the whole process (nullptr restores the system clock). Test code only.
void InstallClock(Clock* clock);

// A clock that moves only when told to. Both of its times start at fixed values.
class FakeClock : public Clock {
public:
    // Wall start: 2013-03-15 10:00:00 UTC unless given.
    explicit FakeClock(std::int64_t wallStartNs = 1363341600LL * 1000000000LL);
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::int64_t SteadyNs() override;
    std::int64_t WallNs() override;
    bool AddWatcher(ClockWatcher* w) override;
    void RemoveWatcher(ClockWatcher* w) override;
    // Waits registered now: a test that sees a thread's wait here knows the next advance reaches it.
    std::size_t WatcherCount();

    void AdvanceMs(std::int64_t ms);
    void AdvanceNs(std::int64_t ns);
    // Moves the wall clock alone (a change of the system time); the steady clock stays.
    void SetWallNs(std::int64_t ns);

private:
    void Notify();
    std::atomic<std::int64_t> steady_;
    std::atomic<std::int64_t> wall_;
    std::mutex mutex_;
    std::vector<ClockWatcher*> watchers_;
};

// Installs a FakeClock for the lifetime of the object.
class ScopedFakeClock {
public:
    explicit ScopedFakeClock(std::int64_t wallStartNs = 1363341600LL * 1000000000LL);
    ~ScopedFakeClock();
    FakeClock& operator*() { return clock_; }
    FakeClock* operator->() { return &clock_; }

private:
    FakeClock clock_;
};

// Broken-down local time of a wall-clock instant (the local time zone of the process).
struct LocalTime {
    int year, month, day;  // month 1..12, day 1..31
    int hour, minute, second, millisecond;
    int weekday;  // 0 = Sunday
};
LocalTime ToLocalTime(std::int64_t wallNs);
// The wall-clock instant of a local time (fields beyond the second are used as given).
std::int64_t FromLocalTime(const LocalTime& t);
// A wall-clock instant as "2013-03-15T10:00:00Z" (UTC, whole seconds), the time stamp of machine records.
std::string UtcTimestamp(std::int64_t wallNs);

}  // namespace plat
