// Small routines every unit leans on: the named lock, deadlines and time spans, the URL codec,
// the SHA-1 hash text and the peer token.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/DateTime.h"

// A named lock, recursive for the thread that holds it. The name only identifies the lock.
class ZCriticalSection {
public:
    explicit ZCriticalSection(std::string name);
    ZCriticalSection(const ZCriticalSection&) = delete;
    ZCriticalSection& operator=(const ZCriticalSection&) = delete;

    void Enter() { FSection.lock(); }
    bool TryEnter() { return FSection.try_lock(); }
    void Leave() { FSection.unlock(); }
    const std::string& Name() const { return FName; }

    // So that std::lock_guard and std::unique_lock can hold it.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex FSection;
    std::string FName;
};

// A deadline: a point on the steady clock (nanoseconds), so a change of the wall clock moves no time-out.
using TDeadline = std::int64_t;

struct XSplitTime {
    std::uint16_t Days, Hours, Minutes, Seconds, Milliseconds;
};
XSplitTime SplitMilliseconds(std::uint32_t ms);

// Deadline := now + n milliseconds / seconds (16-bit counts, as every caller stays below 65535).
void SetDeadlineMs(TDeadline& deadline, std::uint16_t n);
void SetDeadline(TDeadline& deadline, std::uint16_t n);
// True when now is strictly later than the deadline.
bool DeadlinePassed(TDeadline deadline);
// Milliseconds left until the deadline, 0 once it has passed.
std::int64_t MillisecondsLeft(TDeadline deadline);

// Whole seconds of a time span (days as a date-time value); milliseconds are dropped.
std::int32_t DateTimeToSeconds(TDateTime span);
// The time left until the deadline: "0", "45", "1:30", "1:01:40" or "1 2:05:03".
std::string FormatRemainingTime(TDeadline deadline);

// Letters, digits, "." and "_" stay; a blank becomes "+"; every other byte "%" and two upper-case hex digits.
std::string URLEncode(const std::string& text);
// "+" becomes a blank; "%" and two hex digits the byte they give; anything else stays as it is.
std::string URLDecode(const std::string& text);

// Base64Encode of the 20-byte SHA-1 digest of the text's bytes: 28 characters, the last one "=".
std::string SHA1Base64(const std::string& text);

// The peer token by which the tray knows the service: SHA1Base64 of eight fixed fragments and the five texts
// of the date and time (year "%4.4d", month, day, hour and minute "%2.2d"), joined in the order the hour
// picks from PeerTokenOrders. It changes every minute. The fragments are a setting; service and tray must
// use the same ones.
using XPeerTokenFragments = std::array<std::string, 8>;
const XPeerTokenFragments& DefaultPeerTokenFragments();
// 24 orders of the thirteen pieces, one per hour: 0-7 the fragments, 8 year, 9 month, 10 day, 11 hour, 12 minute.
extern const std::uint8_t PeerTokenOrders[24][13];
std::string BuildPeerToken(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                           std::uint16_t minute, const XPeerTokenFragments& fragments = DefaultPeerTokenFragments());
