// Events that threads signal and wait on: auto-reset (a wait takes the signal) and manual-reset (the
// signal stays until Reset). Each is an eventfd, so one poll can wait on events, sockets and devices.
// Every time-out here runs on the program's clock (platform/Clock.h) and follows a FakeClock.
#pragma once

#include <cstdint>
#include <span>

#include "platform/UniqueFd.h"

namespace plat {

class Event {
public:
    enum Mode { AutoReset, ManualReset };

    explicit Event(Mode mode, bool signalled = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True while signalled (does not take the signal).
    bool IsSet() const;
    // Takes the signal when there is one: an auto-reset event is reset by this, a manual one is not.
    bool TryTake();
    // TryTake for an event that poll has just reported readable: a manual-reset one counts as set
    // without another look.
    bool TakeReported() { return mode_ == ManualReset || TryTake(); }
    // Waits up to timeoutMs (negative: no limit) and takes the signal; false on time-out or failure.
    bool Wait(std::int32_t timeoutMs);

    bool IsAutoReset() const { return mode_ == AutoReset; }
    bool IsValid() const { return static_cast<bool>(fd_); }
    int Fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
    Mode mode_;
};

// Results of the waits besides an index.
constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;

// Waits for any of the events; returns the lowest index that is signalled (taking its signal), or
// kWaitTimeout / kWaitFailed. timeoutMs negative: no limit.
int WaitForEvents(std::span<Event* const> events, std::int32_t timeoutMs);

enum class WaitResult { Ready, Timeout, Cancelled, Failed };

// Waits until a descriptor reports one of the poll events (POLLIN, POLLOUT...), the time-out passes or
// the cancel event is signalled (it is not taken). revents receives what poll reported.
WaitResult WaitForDescriptor(int fd, short events, std::int32_t timeoutMs, const Event* cancel = nullptr,
                             short* revents = nullptr);

// A point on the program's steady clock timeoutMs from now; negative: never.
std::int64_t DeadlineAfterMs(std::int32_t timeoutMs);
constexpr std::int64_t kNoDeadline = INT64_MAX;

}  // namespace plat
