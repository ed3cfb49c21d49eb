#include "platform/Clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace plat {

namespace {

class SystemClockImpl : public Clock {
public:
    std::int64_t SteadyNs() override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::int64_t WallNs() override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

SystemClockImpl& SystemClock()
{
    static SystemClockImpl clock;
    return clock;
}

std::atomic<Clock*> installed{nullptr};

}  // namespace

Clock& CurrentClock()
{
    Clock* c = installed.load(std::memory_order_acquire);
    return c ? *c : SystemClock();
}

void InstallClock(Clock* clock) { installed.store(clock, std::memory_order_release); }

FakeClock::FakeClock(std::int64_t wallStartNs) : steady_(1000000000LL), wall_(wallStartNs) {}

FakeClock::~FakeClock() = default;

std::int64_t FakeClock::SteadyNs() { return steady_.load(); }
std::int64_t FakeClock::WallNs() { return wall_.load(); }

bool FakeClock::AddWatcher(ClockWatcher* w)
{
    std::lock_guard<std::mutex> lock(mutex_);
    watchers_.push_back(w);
    return true;
}

void FakeClock::RemoveWatcher(ClockWatcher* w)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(watchers_, w);
}

std::size_t FakeClock::WatcherCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return watchers_.size();
}

void FakeClock::AdvanceMs(std::int64_t ms) { AdvanceNs(ms * 1000000LL); }

void FakeClock::AdvanceNs(std::int64_t ns)
{
    steady_ += ns;
    wall_ += ns;
    Notify();
}

void FakeClock::SetWallNs(std::int64_t ns)
{
    wall_ = ns;
    Notify();
}

void FakeClock::Notify()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (ClockWatcher* w : watchers_) w->ClockChanged();
}

ScopedFakeClock::ScopedFakeClock(std::int64_t wallStartNs) : clock_(wallStartNs) { InstallClock(&clock_); }
ScopedFakeClock::~ScopedFakeClock() { InstallClock(nullptr); }

LocalTime ToLocalTime(std::int64_t wallNs)
{
    std::int64_t sec = wallNs / 1000000000LL;
    std::int64_t rem = wallNs % 1000000000LL;
    if (rem < 0) {
        rem += 1000000000LL;
        --sec;
    }
    std::time_t t = static_cast<std::time_t>(sec);
    std::tm tm{};
    localtime_r(&t, &tm);
    return LocalTime{tm.tm_year + 1900,
                     tm.tm_mon + 1,
                     tm.tm_mday,
                     tm.tm_hour,
                     tm.tm_min,
                     tm.tm_sec,
                     static_cast<int>(rem / 1000000LL),
                     tm.tm_wday};
}

std::int64_t FromLocalTime(const LocalTime& t)
{
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    std::time_t sec = mktime(&tm);
    return static_cast<std::int64_t>(sec) * 1000000000LL + static_cast<std::int64_t>(t.millisecond) * 1000000LL;
}

std::string UtcTimestamp(std::int64_t wallNs)
{
    std::time_t seconds = static_cast<std::time_t>(wallNs / 1000000000);
    std::tm t{};
    gmtime_r(&seconds, &t);
    char text[80];  // room for fields of any value, so that no text can be cut
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

}  // namespace plat
