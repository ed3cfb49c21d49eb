// Pumps the calling thread's messages in tests.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>

// Dispatches the calling thread's messages until done() holds or timeoutMs passes on the program's clock;
// returns done().
bool PumpUntil(const std::function<bool()>& done, std::int32_t timeoutMs = 5000);

// Dispatches whatever arrives within timeoutMs; returns the number of messages dispatched.
int PumpFor(std::int32_t timeoutMs);

// Dispatches the calling thread's messages while it checks done() every 10 ms of the program's clock, for
// conditions that other threads make true without a message to this one; at most 2000 checks.
bool PumpPolling(const std::function<bool()>& done);

namespace plat {
class FakeClock;
}
// Waits (in real time, up to 10 s) until at least n waits are registered with the fake clock, so that the
// next advance is seen by them; returns false when they never came.
bool WaitForClockWaiters(plat::FakeClock& clock, std::size_t n = 1);

// Checks done() every 2 ms of real time until it holds or timeoutMs passes; returns done(). For waits on
// other threads when the calling thread has no messages of its own.
bool WaitUntil(const std::function<bool()>& done, std::int32_t timeoutMs = 20000);
