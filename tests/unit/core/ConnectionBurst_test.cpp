// The log's bound on a burst of connections: which connections are logged line by line, and when the one
// counted line comes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/ConnectionBurst.h"

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

}  // namespace

TEST(ConnectionBurst, TheFirstOfABurstAreLoggedTheRestCounted)
{
    ZConnectionBurst burst;
    const int logged = ZConnectionBurst::kLoggedConnections;
    std::int64_t now = 100 * kSecond;
    for (int i = 0; i < logged; ++i) EXPECT_TRUE(burst.Take(now += kSecond / 10)) << i;
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(burst.Take(now += kSecond)) << i;
        burst.CountLine();
        burst.CountLine();
    }
    // While the burst goes on, nothing is told.
    EXPECT_EQ(burst.Summary(now + 5 * kSecond), "");
    // Over once 10 s pass without a connection: one line, then nothing more.
    EXPECT_EQ(burst.Summary(now + 11 * kSecond), "5 more connections in 4 s not logged one by one (10 lines dropped)");
    EXPECT_EQ(burst.Summary(now + 12 * kSecond), "");
    // The next connection starts a new burst, logged again.
    EXPECT_TRUE(burst.Take(now + 20 * kSecond));
}

TEST(ConnectionBurst, ALongBurstIsToldOnceAMinuteAndAtTheEnd)
{
    ZConnectionBurst burst;
    std::int64_t now = 0;
    int told = 0;
    for (int i = 0; i < 200; ++i) {
        burst.Take(now += kSecond);
        told += !burst.Summary(now).empty();
    }
    // Counted from the 9th second on: told at 69 s, 130 s and 191 s, and the last nine at the end.
    EXPECT_EQ(told, 3);
    EXPECT_EQ(burst.Summary(now, true).rfind("9 more connections in 8 s ", 0), 0u);
    EXPECT_EQ(burst.Summary(now, true), "");
}
