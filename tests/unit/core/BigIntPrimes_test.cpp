// The tray key pair's number routines: decimal texts, word remainders, halving, the modular square, and the
// probable-prime test and search, against values worked out independently.
#include <string>

#include <gtest/gtest.h>

#include "core/BigInt.h"
#include "core/BigIntPrimes.h"
#include "core/Errors.h"

namespace {

ZBigInt Dec(const std::string& text) { return BigFromDecimal(text); }

ZBigInt PowerOfTwo(int bits)
{
    ZBigInt x(1);
    for (int i = 0; i < bits; ++i) BigAdd(x, x, x);
    return x;
}

TEST(BigIntPrimes, TableHoldsTheOddPrimesBelowTenThousand)
{
    const auto& table = PrimeTable();
    ASSERT_EQ(table.size(), 1228u);
    EXPECT_EQ(table.front(), 3u);
    EXPECT_EQ(table[1], 5u);
    EXPECT_EQ(table[1226], 9967u);  // the last base Rabin-Miller draws
    EXPECT_EQ(table.back(), 9973u);
}

TEST(BigIntPrimes, DecimalText)
{
    struct Case {
        ZBigInt x;
        const char* text;
    };
    ZBigInt minusFive(5);
    BigNegate(minusFive);
    const Case cases[] = {
        {ZBigInt(0), "0"},
        {ZBigInt(10000), "10000"},
        {minusFive, "-5"},
        {ZBigInt(123456789), "123456789"},
        {ZBigInt(999999999), "999999999"},
        {ZBigInt(1000000000), "1000000000"},
        {PowerOfTwo(64), "18446744073709551616"},
        {PowerOfTwo(128), "340282366920938463463374607431768211456"},
    };
    for (const Case& c : cases) EXPECT_EQ(BigToDecimal(c.x), c.text);
}

TEST(BigIntPrimes, DecimalTextReadsBack)
{
    for (const char* text : {"7", "-4000000000000000000000001", "1000000000000000000000000000",
                             "265613988875874769338781322035779626829233452653394495974574961739092490901"})
        EXPECT_EQ(BigToDecimal(Dec(text)), text);
}

TEST(BigIntPrimes, ModWord)
{
    struct Case {
        const char* x;
        std::uint32_t w, r;
    };
    const Case cases[] = {
        {"10", 3, 1},
        {"-10", 3, 2},
        {"-9", 3, 3},  // a negative multiple gives w, not 0
        {"0", 7, 0},
        {"18446744073709551616", 97, 61},
        {"340282366920938463463374607431768211455", 9973, 1994},
        {"1267650600228229401496703217721", 4294967291u, 14345},
        {"265613988875874769338781322035779626829233452653394495974574961739092490901302182994384699044001", 65537,
         36750},
        {"-1180591620717411303424", 7, 5},
    };
    for (const Case& c : cases) {
        std::uint32_t r = 12345;
        BigModWord(Dec(c.x), c.w, r);
        EXPECT_EQ(r, c.r) << c.x << " mod " << c.w;
    }
    std::uint32_t r = 0;
    EXPECT_THROW(BigModWord(ZBigInt(5), 0, r), EInvalidOperation);
}

TEST(BigIntPrimes, ShiftRightHalvesTheMagnitude)
{
    struct Case {
        const char* x;
        const char* half;
    };
    const Case cases[] = {
        {"0", "0"},
        {"1", "0"},
        {"7", "3"},
        {"-5", "2"},
        {"18446744073709551616", "9223372036854775808"},
        {"36893488147419103231", "18446744073709551615"},
    };
    for (const Case& c : cases) {
        ZBigInt x = Dec(c.x);
        BigShiftRight(x);
        EXPECT_EQ(BigToDecimal(x), c.half) << c.x;
        EXPECT_EQ(x.Digits.size(), Dec(c.half).Digits.size()) << "not normalised: " << c.x;
    }
}

TEST(BigIntPrimes, SquareMod)
{
    ZBigInt r;
    BigSquareMod(ZBigInt(12345), ZBigInt(1000), r);
    EXPECT_EQ(BigToDecimal(r), "25");
    BigSquareMod(Dec("170141183460469231731687303715884105727"), Dec("618970019642690137449562111"), r);
    EXPECT_EQ(BigToDecimal(r), "75557863725364567605249");
}

TEST(BigIntPrimes, TrialDivision)
{
    struct Case {
        const char* n;
        bool passed;
    };
    const Case cases[] = {
        {"9973", false},  // a table prime itself
        {"3", false},        {"10007", true}, {"1", true}, {"0", false}, {"2", false}, {"10008", false},  // even
        {"561", false},                                                                                   // 3 * 11 * 17
        {"100160063", true},  // 10007 * 10009: no factor below 10000
        {"99460729", false},  // 9973 * 9973
    };
    for (const Case& c : cases) {
        bool passed = !c.passed;
        BigTrialDivision(Dec(c.n), passed);
        EXPECT_EQ(passed, c.passed) << c.n;
    }
}

TEST(BigIntPrimes, ProbablePrime)
{
    struct Case {
        const char* n;
        bool passed;
    };
    const Case cases[] = {
        {"618970019642690137449562111", true},  // 2^89 - 1
        {"561", false},                         // Carmichael, out at trial division
        {"100160063", false},                   // 10007 * 10009, out at Rabin-Miller
        {"10007", true},
        {"1", false},
        {"170141183460469231731687303715884105727", true},   // 2^127 - 1
        {"340282366920938463463374607431768211457", false},  // 2^128 + 1 = 59649589127497217 * 5704689200685129054721
    };
    for (const Case& c : cases) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            bool passed = !c.passed;
            BigIsProbablePrime(Dec(c.n), 4, passed);
            EXPECT_EQ(passed, c.passed) << c.n;
        }
    }
}

TEST(BigIntPrimes, RabinMillerBelowTwoIsNotPrimeAndNegativeIsRefused)
{
    for (const char* n : {"0", "1"}) {
        bool passed = true;
        BigRabinMiller(Dec(n), 4, passed);  // must return: 1 - 1 = 0 never halves to an odd number
        EXPECT_FALSE(passed) << n;
    }
    bool passed = true;
    EXPECT_THROW(BigRabinMiller(Dec("-7"), 4, passed), EInvalidOperation);
    EXPECT_THROW(BigTrialDivision(Dec("-9"), passed), EInvalidOperation);
    EXPECT_THROW(BigIsProbablePrime(Dec("-10007"), 4, passed), EInvalidOperation);
    ZBigInt n = Dec("-10006");
    EXPECT_THROW(BigNextProbablePrime(n), EInvalidOperation);
}

TEST(BigIntPrimes, NextProbablePrime)
{
    struct Case {
        ZBigInt start;
        const char* next;
    };
    const Case cases[] = {
        {ZBigInt(10006), "10009"},  // 10006 becomes 10007, which is never tested itself
        {ZBigInt(10007), "10009"},
        {ZBigInt(0), "10007"},  // every table prime is passed over
        {ZBigInt(9972), "10007"},
    };
    for (const Case& c : cases) {
        ZBigInt n = c.start;
        BigNextProbablePrime(n);
        EXPECT_EQ(BigToDecimal(n), c.next) << BigToDecimal(c.start);
    }
}

TEST(BigIntPrimes, NextProbablePrimeAfterPowersOfTwo)
{
    struct Case {
        int bits;
        std::uint32_t offset;
    };
    const Case cases[] = {{64, 13}, {128, 51}, {256, 297}, {512, 75}};
    for (const Case& c : cases) {
        ZBigInt n = PowerOfTwo(c.bits);
        BigNextProbablePrime(n);
        ZBigInt expected;
        BigAdd(PowerOfTwo(c.bits), ZBigInt(c.offset), expected);
        EXPECT_EQ(BigToDecimal(n), BigToDecimal(expected)) << "2^" << c.bits;
    }
}

}  // namespace
