#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/Format.h"
#include "core/_VuqClasses.h"
#include "platform/Clock.h"

TEST(Deadlines, SetAndPass)
{
    plat::ScopedFakeClock clock;
    TDeadline a, b;
    SetDeadline(a, 0);
    EXPECT_FALSE(DeadlinePassed(a));  // not at the very instant
    clock->AdvanceNs(1);
    EXPECT_TRUE(DeadlinePassed(a));

    SetDeadlineMs(a, 1000);
    SetDeadline(b, 1);
    EXPECT_EQ(a, b);

    SetDeadline(a, 1800);
    clock->AdvanceMs(1800 * 1000);
    EXPECT_FALSE(DeadlinePassed(a));
    clock->AdvanceMs(1);
    EXPECT_TRUE(DeadlinePassed(a));
}

TEST(Deadlines, WallClockChangesMoveNothing)
{
    plat::ScopedFakeClock clock;
    TDeadline d;
    SetDeadline(d, 30);
    clock->SetWallNs(clock->WallNs() + 3600LL * 1000000000LL);
    EXPECT_FALSE(DeadlinePassed(d));
}

TEST(Deadlines, RemainingTimeTexts)
{
    plat::ScopedFakeClock clock;
    struct Case {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {90000, "1:30"}, {3700000, "1:01:40"}, {45600, "45"}, {(26 * 3600 + 5 * 60 + 3) * 1000LL, "1 2:05:03"},
        {0, "0"},        {-5000, "0"},
    };
    for (const Case& c : cases) {
        TDeadline d = clock->SteadyNs() + c.ms * 1000000;
        EXPECT_EQ(FormatRemainingTime(d), c.text) << c.ms;
    }
}

TEST(Deadlines, SplitAndSeconds)
{
    XSplitTime t = SplitMilliseconds(93784123);
    EXPECT_EQ(t.Days, 1);
    EXPECT_EQ(t.Hours, 2);
    EXPECT_EQ(t.Minutes, 3);
    EXPECT_EQ(t.Seconds, 4);
    EXPECT_EQ(t.Milliseconds, 123);
    TDateTime span = 1 + (2 * 3600 + 3 * 60 + 4.9) / 86400.0;
    EXPECT_EQ(DateTimeToSeconds(span), 93784);
}

TEST(UrlCodec, Table)
{
    struct Case {
        std::string plain, coded;
    } encode[] = {
        {"a b+c%", "a+b%2Bc%25"},
        {"x-y~z", "x%2Dy%7Ez"},
        {"A.B_9", "A.B_9"},
        {std::string("\x00\x1c\xff", 3), "%00%1C%FF"},
        {"", ""},
    };
    for (const Case& c : encode) {
        EXPECT_EQ(URLEncode(c.plain), c.coded);
        EXPECT_EQ(URLDecode(c.coded), c.plain);
    }
    struct DecodeCase {
        std::string coded, plain;
    } decode[] = {
        {"%41%4", "A%4"}, {"%zz", "%zz"}, {"%2541", "%41"},       {"%", "%"}, {"%4", "%4"}, {"%4g", "%4g"},
        {"% 1", "% 1"},   {"%-1", "%-1"}, {"%a1%A1", "\xa1\xa1"},
    };
    for (const DecodeCase& c : decode) EXPECT_EQ(URLDecode(c.coded), c.plain) << c.coded;
}

TEST(UrlCodec, EveryByteRoundTrips)
{
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(URLDecode(URLEncode(all)), all);
}

TEST(CriticalSection, RecursiveForItsOwner)
{
    ZCriticalSection cs("Main.cs");
    EXPECT_EQ(cs.Name(), "Main.cs");
    cs.Enter();
    cs.Enter();
    bool other = true;
    std::thread t([&] { other = std::unique_lock<ZCriticalSection>(cs, std::try_to_lock).owns_lock(); });
    t.join();
    EXPECT_FALSE(other);
    cs.Leave();
    cs.Leave();
}

TEST(HashText, Sha1Base64)
{
    struct Case {
        const char* text;
        const char* hash;
    } cases[] = {
        {"", "2jmj7l5rSw0yVb/vlWAYkK/YBwn="},  // the 27th character carries the top bits of digest byte 17
        {"abc", "qZk+NkcGgWq6PiVxeFDCbJzQ2J3="},
    };
    for (const Case& c : cases) EXPECT_EQ(SHA1Base64(c.text), c.hash) << c.text;
}

TEST(PeerToken, OrdersArePermutationsAndDiffer)
{
    for (int h = 0; h < 24; ++h) {
        bool seen[13] = {};
        for (std::uint8_t p : PeerTokenOrders[h]) {
            ASSERT_LT(p, 13) << h;
            EXPECT_FALSE(seen[p]) << h;
            seen[p] = true;
        }
        for (int g = 0; g < h; ++g)
            EXPECT_NE(std::memcmp(PeerTokenOrders[g], PeerTokenOrders[h], 13), 0) << g << " " << h;
    }
}

TEST(PeerToken, JoinsThePiecesInTheOrderOfTheHour)
{
    const XPeerTokenFragments fragments = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};
    for (std::uint16_t hour = 0; hour < 24; ++hour) {
        std::string pieces[13] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "2026", "03", "07", "", "05"};
        pieces[11] = Format("%2.2d", hour);
        std::string phrase;
        for (std::uint8_t p : PeerTokenOrders[hour]) phrase += pieces[p];
        std::string token = BuildPeerToken(2026, 3, 7, hour, 5, fragments);
        EXPECT_EQ(token, SHA1Base64(phrase)) << hour;
        EXPECT_EQ(token.size(), 28u);
        EXPECT_EQ(token.back(), '=');
    }
}

TEST(PeerToken, ChangesWithEveryPieceAndKeepsItsDefault)
{
    std::string base = BuildPeerToken(2026, 12, 31, 23, 59);
    EXPECT_EQ(base, BuildPeerToken(2026, 12, 31, 23, 59, DefaultPeerTokenFragments()));
    // 23:59 and 00:00 of the next day: another order and another date.
    EXPECT_NE(base, BuildPeerToken(2027, 1, 1, 0, 0));
    EXPECT_NE(base, BuildPeerToken(2026, 12, 31, 23, 58));
    EXPECT_NE(base, BuildPeerToken(2026, 12, 30, 23, 59));
    XPeerTokenFragments other = DefaultPeerTokenFragments();
    other[7] += "x";
    EXPECT_NE(base, BuildPeerToken(2026, 12, 31, 23, 59, other));
    // The default fragments are part of what two builds must agree on.
    EXPECT_EQ(BuildPeerToken(2026, 12, 15, 16, 17), "jJ8jKtSYgj4GIna6kb+gV1APfy0=");
    EXPECT_EQ(BuildPeerToken(2000, 1, 2, 0, 0), "2WnyQC583hQK6ed7cfoRvje/us+=");
}
