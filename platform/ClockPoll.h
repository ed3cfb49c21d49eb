// poll(2) with its time-out on the program's clock: a jump of a FakeClock wakes the poll so that it
// recomputes how long is left. Used by every wait of the platform layer.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

namespace plat {

// Polls fds until one reports an event or the steady clock reaches deadlineNs (kNoDeadline: never).
// Polls at least once, also when the deadline has passed. Returns the number of descriptors with
// events, 0 at the deadline, -1 on failure (errno set). EINTR is retried.
int ClockPoll(std::vector<pollfd>& fds, std::int64_t deadlineNs);

}  // namespace plat
