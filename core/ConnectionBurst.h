// Bounds what a burst of connections costs the log: the first connections of a burst are logged line by
// line, the others only counted, and one line tells the count when the burst is over (and once a minute
// while it goes on). A burst is a run of connections each taken within 10 s of the one before it.
//
// Take and Summary are called on the listener's thread; CountLine from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class ZConnectionBurst {
public:
    static constexpr int kLoggedConnections = 8;
    static constexpr std::int64_t kGapNs = 10'000'000'000;
    static constexpr std::int64_t kSummaryNs = 60'000'000'000;

    // A connection taken at NowNs (steady clock): true when its lines are to be written, false when they
    // are only counted.
    bool Take(std::int64_t NowNs);
    // One line of a connection whose lines are only counted.
    void CountLine() { FLines.fetch_add(1, std::memory_order_relaxed); }
    // The counted line, when connections were counted and the burst is over at NowNs, or a minute has
    // passed since the first of them, or Final (the listener ends); empty otherwise.
    std::string Summary(std::int64_t NowNs, bool Final = false);

private:
    bool FStarted = false;
    std::int64_t FLastNs = 0;   // the last connection taken
    int FInBurst = 0;           // connections of this burst so far
    std::int64_t FCounted = 0;  // connections counted since the last summary
    std::int64_t FFirstCountedNs = 0;
    std::atomic<std::int64_t> FLines{0};
};
