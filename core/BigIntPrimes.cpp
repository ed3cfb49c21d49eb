#include "core/BigIntPrimes.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "core/Errors.h"

namespace {

std::array<std::uint32_t, kPrimeTableSize> MakePrimeTable()
{
    constexpr std::uint32_t kLimit = 10000;
    std::array<bool, kLimit> composite{};
    std::array<std::uint32_t, kPrimeTableSize> table{};
    std::size_t count = 0;
    for (std::uint32_t i = 2; i < kLimit; ++i) {
        if (composite[i]) continue;
        for (std::uint32_t j = i * i; j < kLimit; j += i) composite[j] = true;
        if (i != 2) table[count++] = i;
    }
    return table;
}

// Rabin-Miller draws its bases from all but the last table prime.
constexpr std::size_t kBaseCount = kPrimeTableSize - 1;

void RefuseNegative(const ZBigInt& n)
{
    if (!n.Positive && !n.IsZero()) throw EInvalidOperation("negative number");
}

bool IsEven(const ZBigInt& n) { return n.IsEmpty() || (n.Digits[0] & 1) == 0; }

bool Equal(const ZBigInt& a, const ZBigInt& b) { return BigCompareMagnitude(a, b) == 2; }

// One round with the given base: true when n passes it. nm1 = n - 1 = 2^s * d with d odd.
bool RabinMillerRound(const ZBigInt& n, const ZBigInt& nm1, const ZBigInt& d, int s, std::uint32_t base)
{
    const ZBigInt one(1);
    ZBigInt y;
    BigPowerMod(ZBigInt(base), d, n, y);
    if (Equal(y, one) || Equal(y, nm1)) return true;
    for (int i = 1; i < s; ++i) {
        BigSquareMod(y, n, y);
        if (Equal(y, nm1)) return true;
        if (Equal(y, one)) return false;
    }
    return false;
}

}  // namespace

const std::array<std::uint32_t, kPrimeTableSize>& PrimeTable()
{
    static const std::array<std::uint32_t, kPrimeTableSize> table = MakePrimeTable();
    return table;
}

std::string BigToDecimal(const ZBigInt& x)
{
    // Nine digits per division; each group written with its leading zeros, the number's own dropped at the end.
    constexpr std::uint32_t kGroup = 1000000000;
    ZBigInt rest = x;
    std::string digits;
    while (!rest.IsZero()) {
        std::uint32_t group = 0;
        BigDivideByWord(rest, kGroup, group);
        for (int i = 0; i < 9; ++i, group /= 10) digits.push_back(char('0' + group % 10));
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (digits.empty()) digits.push_back('0');
    if (!x.Positive && !x.IsZero()) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

void BigModWord(const ZBigInt& x, std::uint32_t w, std::uint32_t& r)
{
    if (w == 0) throw EInvalidOperation("division by zero");
    // Each 64-bit digit in two 32-bit halves, so every step stays within 64-bit arithmetic.
    std::uint64_t rem = 0;
    for (std::size_t i = x.Digits.size(); i-- > 0;) {
        rem = ((rem << 32) | (x.Digits[i] >> 32)) % w;
        rem = ((rem << 32) | (x.Digits[i] & 0xFFFFFFFFu)) % w;
    }
    r = std::uint32_t(rem);
    if (!x.Positive && !x.IsZero()) r = w - r;
}

void BigShiftRight(ZBigInt& x)
{
    ZBigDigits& d = x.Digits;
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = (d[i] >> 1) | (i + 1 < d.size() ? d[i + 1] << 63 : 0);
    while (d.size() > 1 && d.back() == 0) d.pop_back();
    if (d.empty()) d.push_back(0);
    x.Positive = true;
}

void BigSquareMod(const ZBigInt& x, const ZBigInt& m, ZBigInt& r)
{
    ZBigInt square;
    BigSquare(x, square);
    BigMod(square, m, r);
}

void BigTrialDivision(const ZBigInt& n, bool& passed)
{
    RefuseNegative(n);
    passed = false;
    if (IsEven(n)) return;
    for (std::uint32_t p : PrimeTable()) {
        std::uint32_t r = 0;
        BigModWord(n, p, r);
        if (r == 0) return;
    }
    passed = true;
}

void BigRabinMiller(const ZBigInt& n, int rounds, bool& passed)
{
    RefuseNegative(n);
    passed = false;
    const ZBigInt one(1);
    if (n.IsZero() || Equal(n, one)) return;  // below 2: not prime (and n - 1 = 0 would never halve to odd)

    ZBigInt nm1, d;
    BigSubtract(n, one, nm1);
    d = nm1;
    int s = 0;
    while (IsEven(d)) {
        BigShiftRight(d);
        ++s;
    }

    std::minstd_rand random(
        std::minstd_rand::result_type(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<std::size_t> index(0, kBaseCount - 1);
    passed = true;
    for (int round = 0; passed && round < rounds; ++round)
        passed = RabinMillerRound(n, nm1, d, s, PrimeTable()[index(random)]);
}

void BigIsProbablePrime(const ZBigInt& n, int rounds, bool& passed)
{
    BigTrialDivision(n, passed);
    if (passed) BigRabinMiller(n, rounds, passed);
}

void BigNextProbablePrime(ZBigInt& n)
{
    RefuseNegative(n);
    const ZBigInt one(1), two(2);
    if (IsEven(n)) BigAdd(n, one, n);

    // Trial division of every candidate from the remainders of the start, each moved on by 2 per step: the
    // same verdict as dividing each candidate afresh, at the cost of one addition per table prime.
    const auto& primes = PrimeTable();
    std::array<std::uint32_t, kPrimeTableSize> rem{};
    for (std::size_t i = 0; i < kPrimeTableSize; ++i) BigModWord(n, primes[i], rem[i]);
    for (;;) {
        BigAdd(n, two, n);
        bool divisible = false;
        for (std::size_t i = 0; i < kPrimeTableSize; ++i) {
            std::uint32_t r = rem[i] + 2;
            r = r >= primes[i] ? r - primes[i] : r;
            rem[i] = r;
            divisible |= r == 0;
        }
        if (divisible) continue;
        bool passed = false;
        BigRabinMiller(n, 4, passed);
        if (passed) return;
    }
}
