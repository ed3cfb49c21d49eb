#include "platform/Event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/Clock.h"
#include "platform/ClockPoll.h"

namespace plat {

namespace {

// Each thread's link to the clock while it waits: a FakeClock that moves writes to its eventfd.
class WaitWatcher : public ClockWatcher {
public:
    WaitWatcher() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    void ClockChanged() override
    {
        std::uint64_t one = 1;
        (void)!write(fd_.get(), &one, sizeof one);
    }
    void Drain()
    {
        std::uint64_t value;
        (void)!read(fd_.get(), &value, sizeof value);
    }
    int Fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

thread_local WaitWatcher tlsWatcher;

int PollTimeoutMs(std::int64_t nowNs, std::int64_t deadlineNs)
{
    if (deadlineNs == kNoDeadline) return -1;
    if (nowNs >= deadlineNs) return 0;
    std::int64_t ms = (deadlineNs - nowNs + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

int ClockPoll(std::vector<pollfd>& fds, std::int64_t deadlineNs)
{
    Clock& clock = CurrentClock();
    WaitWatcher& watcher = tlsWatcher;
    // Only a clock that can jump is watched: with the system clock the poll takes no descriptor of its own.
    const bool watch = deadlineNs != kNoDeadline && watcher.Fd() >= 0 && clock.AddWatcher(&watcher);
    if (watch) fds.push_back(pollfd{watcher.Fd(), POLLIN, 0});
    int result;
    for (;;) {
        int timeout = PollTimeoutMs(clock.SteadyNs(), deadlineNs);
        int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = -1;
            break;
        }
        if (watch && fds.back().revents != 0) {
            watcher.Drain();
            fds.back().revents = 0;
            --n;
        }
        if (n > 0) {
            result = n;
            break;
        }
        if (deadlineNs != kNoDeadline && clock.SteadyNs() >= deadlineNs) {
            result = 0;
            break;
        }
    }
    if (watch) {
        int saved = errno;
        clock.RemoveWatcher(&watcher);
        fds.pop_back();
        errno = saved;
    }
    return result;
}

std::int64_t DeadlineAfterMs(std::int32_t timeoutMs)
{
    if (timeoutMs < 0) return kNoDeadline;
    return CurrentClock().SteadyNs() + static_cast<std::int64_t>(timeoutMs) * 1000000;
}

Event::Event(Mode mode, bool signalled) : fd_(eventfd(signalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)), mode_(mode) {}

void Event::Set()
{
    std::uint64_t one = 1;
    (void)!write(fd_.get(), &one, sizeof one);
}

void Event::Reset()
{
    std::uint64_t value;
    (void)!read(fd_.get(), &value, sizeof value);
}

bool Event::IsSet() const
{
    pollfd p{fd_.get(), POLLIN, 0};
    return fd_ && poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool Event::TryTake()
{
    if (mode_ == ManualReset) return IsSet();
    std::uint64_t value;
    return fd_ && read(fd_.get(), &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool Event::Wait(std::int32_t timeoutMs)
{
    Event* self = this;
    return WaitForEvents(std::span<Event* const>(&self, 1), timeoutMs) == 0;
}

int WaitForEvents(std::span<Event* const> events, std::int32_t timeoutMs)
{
    const std::int64_t deadline = DeadlineAfterMs(timeoutMs);
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        for (Event* e : events) {
            if (!e->IsValid()) return kWaitFailed;
            fds.push_back(pollfd{e->Fd(), POLLIN, 0});
        }
        int n = ClockPoll(fds, deadline);
        if (n < 0) return kWaitFailed;
        if (n == 0) return kWaitTimeout;
        for (std::size_t i = 0; i < events.size(); ++i) {
            // Another waiter may have taken an auto-reset signal in between: then look further.
            if ((fds[i].revents & POLLIN) && events[i]->TakeReported()) return static_cast<int>(i);
        }
    }
}

WaitResult WaitForDescriptor(int fd, short events, std::int32_t timeoutMs, const Event* cancel, short* revents)
{
    std::vector<pollfd> fds{pollfd{fd, events, 0}};
    if (cancel) fds.push_back(pollfd{cancel->Fd(), POLLIN, 0});
    int n = ClockPoll(fds, DeadlineAfterMs(timeoutMs));
    if (revents) *revents = fds[0].revents;
    if (n < 0) return WaitResult::Failed;
    if (n == 0) return WaitResult::Timeout;
    if (cancel && (fds[1].revents & POLLIN)) return WaitResult::Cancelled;
    if (fds[0].revents & POLLNVAL) return WaitResult::Failed;
    return WaitResult::Ready;
}

}  // namespace plat
