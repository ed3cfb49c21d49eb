#include "tools/gateway/RsaKeyMaker.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "core/SecureWipe.h"

namespace {

const ZBigInt kOne(1), kTwo(2);

bool IsOdd(const ZBigInt& x) { return !x.Digits.empty() && (x.Digits[0] & 1); }

bool Equal(const ZBigInt& a, const ZBigInt& b) { return BigCompareMagnitude(a, b) == 2 && a.Positive == b.Positive; }

// A prime of exactly `bits` bits with its top two bits set (so that two of them make a modulus of twice the
// bits) and p - 1 prime to 65537.
ZBigInt RandomPrime(std::size_t bits, const XRandomByte& random)
{
    const ZBigInt e(65537);
    for (;;) {
        ZBigInt p = RandomBig(bits, random), rem;
        if (BigToBinaryText(p)[1] != '1') continue;
        if (!IsOdd(p)) BigAdd(p, kOne, p);
        ZBigInt pMinus1;
        BigSubtract(p, kOne, pMinus1);
        BigMod(pMinus1, e, rem);
        if (rem.IsZero()) continue;
        if (IsProbablePrime(p, 24, random)) return p;
    }
}

// Bytes of getrandom handed out one at a time; a block is wiped once used.
class XSystemRandom {
public:
    ~XSystemRandom() { SecureWipe(FBlock.data(), FBlock.size()); }
    std::uint8_t Next()
    {
        if (FUsed == FBlock.size()) Refill();
        std::uint8_t b = FBlock[FUsed];
        FBlock[FUsed++] = 0;
        return b;
    }

private:
    void Refill()
    {
        std::size_t filled = 0;
        while (filled < FBlock.size()) {
            ssize_t n = getrandom(FBlock.data() + filled, FBlock.size() - filled, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("getrandom failed");
            filled += static_cast<std::size_t>(n);
        }
        FUsed = 0;
    }

    std::array<std::uint8_t, 256> FBlock{};
    std::size_t FUsed = 256;
};

}  // namespace

XRandomByte SystemRandomByte()
{
    auto source = std::make_shared<XSystemRandom>();
    return [source] { return source->Next(); };
}

ZBigInt RandomBig(std::size_t bits, const XRandomByte& random)
{
    std::string bytes((bits + 7) / 8, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::size_t spare = bytes.size() * 8 - bits;
    unsigned char top = static_cast<unsigned char>(bytes[0]);
    top &= 0xFF >> spare;
    top |= 0x80 >> spare;
    bytes[0] = static_cast<char>(top);
    ZBigInt result = BigFromBytes(bytes);
    SecureWipe(bytes);
    return result;
}

bool IsProbablePrime(const ZBigInt& n, int rounds, const XRandomByte& random)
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
        BigMod(RandomBig(bits + 8, random), nMinus1, base);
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

std::string BigToDecimalText(const ZBigInt& x)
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

XRsaKeyPair MakeRsaKeyPair(int bits, const XRandomByte& random)
{
    if (bits < 32 || bits % 2) throw std::invalid_argument("key pairs have an even bit count of at least 32");
    XRsaKeyPair key;
    key.E = ZBigInt(65537);
    do {
        key.P = RandomPrime(static_cast<std::size_t>(bits / 2), random);
        key.Q = RandomPrime(static_cast<std::size_t>(bits / 2), random);
    } while (BigCompareMagnitude(key.P, key.Q) == 2);
    BigMultiply(key.P, key.Q, key.N);
    ZBigInt pMinus1, qMinus1, phi;
    BigSubtract(key.P, kOne, pMinus1);
    BigSubtract(key.Q, kOne, qMinus1);
    BigMultiply(pMinus1, qMinus1, phi);
    BigInverseMod(key.E, phi, key.D);
    BigMod(key.D, pMinus1, key.DP);
    BigMod(key.D, qMinus1, key.DQ);
    key.EDecimal = BigToDecimalText(key.E);
    key.NDecimal = BigToDecimalText(key.N);
    key.DDecimal = BigToDecimalText(key.D);
    return key;
}
