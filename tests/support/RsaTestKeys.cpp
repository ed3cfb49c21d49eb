#include "support/RsaTestKeys.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

ZBigInt RandomTestBig(std::size_t bits, std::mt19937_64& random)
{
    std::string bytes((bits + 7) / 8, '\0');
    for (char& c : bytes) c = char(random() & 0xFF);
    const std::size_t spare = bytes.size() * 8 - bits;
    unsigned char top = static_cast<unsigned char>(bytes[0]);
    top &= 0xFF >> spare;
    top |= 0x80 >> spare;
    bytes[0] = char(top);
    return BigFromBytes(bytes);
}

namespace {

const ZBigInt kOne(1), kTwo(2);

bool IsOdd(const ZBigInt& x) { return !x.Digits.empty() && (x.Digits[0] & 1); }

bool Equal(const ZBigInt& a, const ZBigInt& b) { return BigCompareMagnitude(a, b) == 2 && a.Positive == b.Positive; }

}  // namespace

bool IsProbablePrimeForTest(const ZBigInt& n, int rounds, std::mt19937_64& random)
{
    if (BigCompareMagnitude(n, ZBigInt(3)) != 0) return Equal(n, kTwo) || Equal(n, ZBigInt(3));
    if (!IsOdd(n)) return false;
    for (std::uint32_t p = 3; p < 1000; p += 2) {
        bool prime = true;
        for (std::uint32_t f = 3; f * f <= p && prime; f += 2) prime = p % f != 0;
        if (!prime) continue;
        ZBigInt copy = n;
        std::uint32_t rem = 0;
        BigDivideByWord(copy, p, rem);
        if (rem == 0) return Equal(n, ZBigInt(p));
    }
    // n - 1 = 2^s * d with d odd.
    ZBigInt nMinus1, d;
    BigSubtract(n, kOne, nMinus1);
    d = nMinus1;
    int s = 0;
    for (std::uint32_t rem = 0; !IsOdd(d); ++s) BigDivideByWord(d, 2, rem);
    const std::size_t bits = BigToBinaryText(n).size();
    for (int round = 0; round < rounds; ++round) {
        ZBigInt base, y;
        BigMod(RandomTestBig(bits + 8, random), nMinus1, base);
        if (BigCompareMagnitude(base, kTwo) == 1) base = kTwo;
        BigPowerMod(base, d, n, y);
        if (Equal(y, kOne) || Equal(y, nMinus1)) continue;
        bool passed = false;
        for (int i = 1; i < s && !passed; ++i) {
            BigMulMod(y, y, n, y);
            if (Equal(y, kOne)) return false;
            passed = Equal(y, nMinus1);
        }
        if (!passed) return false;
    }
    return true;
}

std::string TestBigToDecimal(const ZBigInt& x)
{
    ZBigInt rest = x;
    std::string text;
    while (!rest.IsZero()) {
        std::uint32_t group = 0;
        BigDivideByWord(rest, 10000, group);
        for (int i = 0; i < 4; ++i, group /= 10) text.insert(text.begin(), char('0' + group % 10));
    }
    const std::size_t first = text.find_first_not_of('0');
    text = first == std::string::npos ? "0" : text.substr(first);
    return x.Positive || text == "0" ? text : "-" + text;
}

namespace {

// A prime of exactly `bits` bits with its top two bits set (so that two of them make a modulus of twice the
// bits) and p - 1 prime to 65537.
ZBigInt TestPrime(std::size_t bits, std::mt19937_64& random)
{
    const ZBigInt e(65537);
    for (;;) {
        ZBigInt p = RandomTestBig(bits, random), rem;
        if (BigToBinaryText(p)[1] != '1') continue;
        if (!IsOdd(p)) BigAdd(p, kOne, p);
        ZBigInt pMinus1;
        BigSubtract(p, kOne, pMinus1);
        BigMod(pMinus1, e, rem);
        if (rem.IsZero()) continue;
        if (IsProbablePrimeForTest(p, 24, random)) return p;
    }
}

}  // namespace

XRsaTestKey MakeTestRsaKey(int bits, std::uint64_t seed)
{
    if (bits < 32 || bits % 2) throw std::invalid_argument("test keys have an even bit count of at least 32");
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + std::uint64_t(bits));
    XRsaTestKey key;
    key.E = ZBigInt(65537);
    do {
        key.P = TestPrime(bits / 2, random);
        key.Q = TestPrime(bits / 2, random);
    } while (BigCompareMagnitude(key.P, key.Q) == 2);
    BigMultiply(key.P, key.Q, key.N);
    ZBigInt pMinus1, qMinus1, phi;
    BigSubtract(key.P, kOne, pMinus1);
    BigSubtract(key.Q, kOne, qMinus1);
    BigMultiply(pMinus1, qMinus1, phi);
    BigInverseMod(key.E, phi, key.D);
    BigMod(key.D, pMinus1, key.DP);
    BigMod(key.D, qMinus1, key.DQ);
    key.EDecimal = TestBigToDecimal(key.E);
    key.NDecimal = TestBigToDecimal(key.N);
    key.DDecimal = TestBigToDecimal(key.D);
    return key;
}

const XRsaTestKey& TestRsaKey(int bits, std::uint64_t seed)
{
    static std::mutex lock;
    static std::map<std::pair<int, std::uint64_t>, std::unique_ptr<XRsaTestKey>> keys;
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = keys[{bits, seed}];
    if (!slot) slot = std::make_unique<XRsaTestKey>(MakeTestRsaKey(bits, seed));
    return *slot;
}
