#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/CodePaths.h"
#include "support/RsaTestKeys.h"
#include "core/BigInt.h"
#include "core/Errors.h"

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

ZBigInt Big(i128 v)
{
    const u128 m = v < 0 ? u128(0) - u128(v) : u128(v);
    ZBigInt x;
    x.Digits = {std::uint64_t(m), std::uint64_t(m >> 64)};
    if (x.Digits[1] == 0) x.Digits.pop_back();
    x.Positive = v >= 0;
    return x;
}

// The value of a number that fits 127 bits; fails the test when it is not normalised.
i128 Value(const ZBigInt& x)
{
    EXPECT_FALSE(x.Digits.empty());
    EXPECT_TRUE(x.Digits.size() == 1 || x.Digits.back() != 0) << "leading zero digit";
    EXPECT_LE(x.Digits.size(), 2u);
    if (x.IsZero()) {
        EXPECT_TRUE(x.Positive) << "negative zero";
    }
    u128 m = 0;
    for (std::size_t i = x.Digits.size(); i-- > 0;) m = (m << 64) | x.Digits[i];
    return x.Positive ? i128(m) : -i128(m);
}

bool Equal(const ZBigInt& a, const ZBigInt& b) { return BigCompareMagnitude(a, b) == 2 && a.Positive == b.Positive; }

// The public routines and their constant-time forms for private keys, which must agree on every input.
using XPowerRoutine = void (*)(const ZBigInt&, const ZBigInt&, const ZBigInt&, ZBigInt&);
using XInverseRoutine = void (*)(const ZBigInt&, const ZBigInt&, ZBigInt&);
const struct {
    const char* name;
    XPowerRoutine power;
    XInverseRoutine inverse;
} kForms[] = {{"public", BigPowerMod, BigInverseMod}, {"constant-time", BigPowerModSecret, BigInverseModSecret}};

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
    return text;
}

}  // namespace

TEST(BigIntConversions, TextsAndBytes)
{
    EXPECT_EQ(BytesToBinaryText(std::string("\x01\x80", 2)), "0000000110000000");
    EXPECT_EQ(BytesToBinaryText(""), "");
    struct {
        std::string text, bytes;
    } toBytes[] = {
        {"", ""},
        {"1", "\x01"},
        {"100000000", std::string("\x01\x00", 2)},
        {"11111111", "\xff"},
        {"1x1 1111", "\xaf"},  // anything other than "1" counts as 0
        {"0000000110000000", std::string("\x01\x80", 2)},
    };
    for (const auto& c : toBytes) EXPECT_EQ(BinaryTextToBytes(c.text), c.bytes) << c.text;
    EXPECT_EQ(BinaryText8ToByte("10000001"), 0x81);
    EXPECT_EQ(BinaryText8ToByte("0000000a"), 0x00);

    struct {
        std::string text, bytes;
    } base64[] = {
        {"AQA=", std::string("\x01\x00", 2)},
        {"", ""},
        {"AQ==", "\x01"},
        {"TWFu", "Man"},
        {"TW\nF\x01u", "Man"},  // characters outside the alphabet contribute nothing
        {"TWE=", "Ma"},
        {"/+8=", "\xff\xef"},
        {"A", ""},  // a remainder below 8 bits is dropped
        {"=", ""},
    };
    for (const auto& c : base64) EXPECT_EQ(Base64TextToBytes(c.text), c.bytes) << c.text;
}

TEST(BigIntConversions, Numbers)
{
    EXPECT_EQ(Value(BigFromBytes(std::string("\x01\x00", 2))), 256);
    EXPECT_EQ(Value(BigFromBytes("")), 0);
    EXPECT_EQ(Value(BigFromBytes(std::string(20, '\0'))), 0);
    EXPECT_EQ(BigToBinaryText(Big(256)), "100000000");
    EXPECT_EQ(BigToBinaryText(Big(0)), "0");
    EXPECT_EQ(BigToBinaryText(Big(-5)), "101");
    EXPECT_EQ(BigToBinaryText(ZBigInt()), "0");
    EXPECT_EQ(Value(BigFromBinaryText("000101")), 5);
    EXPECT_EQ(Value(BigFromBinaryText("0000")), 0);
    EXPECT_EQ(Value(BigFromBinaryText("")), 0);
    const std::string bits128(128, '1');
    EXPECT_EQ(BigToBinaryText(BigFromBinaryText("000" + bits128.substr(1))), bits128.substr(1));
    EXPECT_EQ(Hex(BinaryTextToBytes(BigToBinaryText(BigFromBytes("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x11")))),
              "123456789abcdef011");

    struct {
        std::string text;
        i128 value;
    } decimals[] = {
        {"  -00123", -123},
        {"65537", 65537},
        {"0", 0},
        {"-0", 0},
        {"", 0},
        {"abc 42", 42},
        {"18446744073709551616", i128(1) << 64},
        {"-170141183460469231731687303715884105727", -((i128(1) << 126) - 1 + (i128(1) << 126))},
        {"10000000000000000000", i128(10000000000000000000ull)},
    };
    for (const auto& c : decimals) EXPECT_EQ(Value(BigFromDecimal(c.text)), c.value) << c.text;
    for (const char* bad : {"12a", "1 2", "--5", "- 5", "12 "}) EXPECT_THROW(BigFromDecimal(bad), EConvertError) << bad;
}

TEST(BigIntArithmetic, SignRulesAndEdgeCases)
{
    struct {
        i128 a, b, q, r;
    } divisions[] = {
        {-7, 2, -4, 1}, {7, -2, -3, 1}, {-7, -2, 4, 1}, {7, 2, 3, 1},
        {-8, 2, -4, 0}, {0, -3, 0, 0},  {5, 7, 0, 5},   {-5, 7, -1, 2},
    };
    for (const auto& c : divisions) {
        ZBigInt q, r, m;
        BigDivMod(Big(c.a), Big(c.b), q, r);
        EXPECT_EQ(Value(q), c.q) << int(c.a) << " / " << int(c.b);
        EXPECT_EQ(Value(r), c.r) << int(c.a) << " / " << int(c.b);
        BigMod(Big(c.a), Big(c.b), m);
        EXPECT_EQ(Value(m), c.r);
    }

    // 12345: left untouched without an inverse.
    struct {
        i128 a, m, inverse;
    } inverses[] = {{3, 7, 5},     {2, 4, 12345},
                    {-3, 7, 2},    {5, 1, 0},
                    {0, 7, 12345}, {14, 7, 12345},
                    {1, 9, 1},     {8, 9, 8},
                    {-1, 9, 8},    {i128(1) << 64, 15, 1},
                    {6, 9, 12345}, {(i128(1) << 70) + 1, (i128(1) << 65) + 1, i128(1904180033415179521ll) * 10 + 7}};
    for (const auto& form : kForms) {
        for (const auto& c : inverses) {
            ZBigInt r(12345);
            form.inverse(Big(c.a), Big(c.m), r);
            EXPECT_TRUE(Equal(r, Big(c.inverse))) << form.name << ": " << int64_t(c.a) << "^-1 mod " << int64_t(c.m);
        }
    }

    struct {
        i128 a, b;
        int result;
    } compares[] = {{5, 3, 0}, {3, 5, 1}, {4, 4, 2}, {-5, 3, 0}, {3, -5, 1}, {-4, 4, 2}, {0, 0, 2}};
    for (const auto& c : compares) EXPECT_EQ(BigCompareMagnitude(Big(c.a), Big(c.b)), c.result);
    EXPECT_EQ(BigCompareMagnitude(ZBigInt(), Big(0)), 2);

    ZBigInt x = Big(0);
    BigNegate(x);
    EXPECT_TRUE(x.Positive) << "zero stays positive";
    x = Big(9);
    BigNegate(x);
    EXPECT_EQ(Value(x), -9);
    BigMakePositive(x);
    EXPECT_EQ(Value(x), 9);
    ZBigInt y;
    BigCopy(Big(-77), y);
    EXPECT_EQ(Value(y), -77);
    BigRelease(y);
    EXPECT_TRUE(y.IsEmpty());

    ZBigInt a = Big(-100);
    std::uint32_t rem = 0;
    BigDivideByWord(a, 7, rem);
    EXPECT_EQ(Value(a), 14);
    EXPECT_EQ(rem, 2u);

    // A base of 0 gives 0, also for exponent 0.
    struct {
        i128 base, exp, m, power;
    } powers[] = {{0, 0, 7, 0},
                  {14, 5, 7, 0},
                  {-14, 0, 7, 0},
                  {3, 0, 7, 1},
                  {-2, 3, 7, 6},
                  {-2, 4, 7, 2},
                  {3, 5, 2, 1},
                  {3, 5, 8, 3},
                  {8, 1, 9, 8},
                  {2, 64, 3, 1},
                  {i128(1) << 64, 2, (i128(1) << 64) + 1, 1},
                  {-1, i128(1) << 64, 5, 1}};
    for (const auto& form : kForms) {
        for (const auto& c : powers) {
            ZBigInt p;
            form.power(Big(c.base), Big(c.exp), Big(c.m), p);
            EXPECT_TRUE(Equal(p, Big(c.power)))
                << form.name << ": " << int64_t(c.base) << "^" << int64_t(c.exp) << " mod " << int64_t(c.m);
        }
    }
    // So that its length tells nothing, a constant-time result keeps the digit count of its modulus.
    ZBigInt p, q;
    BigPowerModSecret(Big(3), Big(0), Big((i128(1) << 100) + 1), p);
    EXPECT_EQ(p.Digits.size(), 2u);
    BigInverseModSecret(Big(1), Big((i128(1) << 100) + 1), q);
    EXPECT_EQ(q.Digits.size(), 2u);
    EXPECT_TRUE(Equal(p, Big(1)) && Equal(q, Big(1)));
}

TEST(BigIntArithmetic, BadArgumentsRaise)
{
    ZBigInt r, q;
    for (const auto& form : kForms) {
        for (i128 m : {1, 0, -5, -1}) {
            EXPECT_THROW(form.power(Big(3), Big(5), Big(m), r), EInvalidOperation) << form.name << " " << int(m);
        }
        EXPECT_THROW(form.power(Big(3), ZBigInt(), ZBigInt(), r), EInvalidOperation) << form.name;
        EXPECT_THROW(form.power(Big(3), Big(-1), Big(7), r), EInvalidOperation) << form.name;
        EXPECT_THROW(form.inverse(Big(3), Big(0), r), EInvalidOperation) << form.name;
        EXPECT_THROW(form.inverse(Big(3), Big(-7), r), EInvalidOperation) << form.name;
        EXPECT_THROW(form.inverse(Big(3), ZBigInt(), r), EInvalidOperation) << form.name;
    }
    EXPECT_THROW(BigDivMod(Big(3), Big(0), q, r), EInvalidOperation);
    EXPECT_THROW(BigMod(Big(3), ZBigInt(), r), EInvalidOperation);
    std::uint32_t rem;
    ZBigInt a = Big(3);
    EXPECT_THROW(BigDivideByWord(a, 0, rem), EInvalidOperation);
}

// Every routine against 128-bit arithmetic, on values that fit.
TEST(BigIntArithmetic, AgreesWithInt128)
{
    std::mt19937_64 random(7);
    auto draw = [&](int bits) {
        i128 v = i128(u128(random()) << 64 | random()) & ((i128(1) << bits) - 1);
        return (random() & 1) ? -v : v;
    };
    // Magnitudes up to 2^63, so that every product fits.
    std::vector<i128> values = {
        0, 1, -1, 2, 3, -7, 65537, (i128(1) << 63) - 1, -(i128(1) << 63), i128(1) << 63, (i128(1) << 62) + 12345};
    for (int i = 0; i < 400; ++i) values.push_back(draw(1 + int(random() % 62)));

    for (std::size_t i = 0; i < values.size(); ++i) {
        const i128 a = values[i], b = values[(i * 7 + 3) % values.size()];
        ZBigInt r, q;
        BigAdd(Big(a), Big(b), r);
        ASSERT_EQ(Value(r), a + b);
        BigSubtract(Big(a), Big(b), r);
        ASSERT_EQ(Value(r), a - b);
        BigMultiply(Big(a), Big(b), r);
        ASSERT_EQ(Value(r), a * b);
        BigSquare(Big(a), r);
        ASSERT_EQ(Value(r), a * a);
        ASSERT_EQ(BigCompareMagnitude(Big(a), Big(b)), (a < 0 ? -a : a) > (b < 0 ? -b : b)   ? 0
                                                       : (a < 0 ? -a : a) < (b < 0 ? -b : b) ? 1
                                                                                             : 2);
        if (b != 0) {
            // Euclidean: 0 <= r < |b|.
            const i128 absB = b < 0 ? -b : b;
            i128 rr = a % absB;
            if (rr < 0) rr += absB;
            BigDivMod(Big(a), Big(b), q, r);
            ASSERT_EQ(Value(r), rr);
            ASSERT_EQ(Value(q), (a - rr) / b);
            BigMulMod(Big(a), Big(a), Big(b), r);
            ASSERT_EQ(Value(r), (((a % absB) * (a % absB)) % absB + absB) % absB);
            BigAddMod(Big(a), Big(b), Big(b), r);
            ASSERT_EQ(Value(r), rr);
        }
        const std::uint32_t w = std::uint32_t(random() >> 33) | 1;
        ZBigInt x = Big(a);
        std::uint32_t rem = 0;
        BigDivideByWord(x, w, rem);
        const i128 absA = a < 0 ? -a : a;
        ASSERT_EQ(Value(x), absA / w);
        ASSERT_EQ(rem, std::uint32_t(absA % w));

        i128 g0 = absA, g1 = b < 0 ? -b : b;
        while (g1) {
            i128 t = g0 % g1;
            g0 = g1;
            g1 = t;
        }
        BigGcd(Big(a), Big(b), r);
        ASSERT_EQ(Value(r), g0);

        // Modular power and inverse against plain 128-bit square and multiply, for moduli below 2^62.
        const i128 m = (b < 0 ? -b : b) % (i128(1) << 62);
        if (m >= 2) {
            const i128 e = absA % 5000;
            i128 result = 1 % m, square = ((a % m) + m) % m;
            for (i128 bits = e; bits; bits >>= 1, square = square * square % m)
                if (bits & 1) result = result * square % m;
            if (((a % m) + m) % m == 0) result = 0;
            BigPowerMod(Big(a), Big(e), Big(m), r);
            ASSERT_EQ(Value(r), result) << int64_t(a) << "^" << int64_t(e) << " mod " << int64_t(m);
            BigPowerModSecret(Big(a), Big(e), Big(m), r);
            ASSERT_TRUE(Equal(r, Big(result))) << int64_t(a) << "^" << int64_t(e) << " mod " << int64_t(m);
            ZBigInt g;
            BigGcd(Big(a), Big(m), g);
            for (const auto& form : kForms) {
                r = ZBigInt(999);
                form.inverse(Big(a), Big(m), r);
                if (Value(g) == 1)
                    ASSERT_EQ((((a % m) + m) % m) * Value(r) % m, 1 % m) << form.name;
                else
                    ASSERT_TRUE(Equal(r, Big(999))) << form.name;
            }
        }
    }
}

namespace {

// Big numbers of random length whose digits favour the values that break carries and quotient estimates.
ZBigInt Awkward(std::mt19937_64& random, std::size_t maxDigits)
{
    ZBigInt x;
    const std::size_t n = 1 + random() % maxDigits;
    for (std::size_t i = 0; i < n; ++i) {
        switch (random() % 6) {
        case 0: x.Digits.push_back(0); break;
        case 1: x.Digits.push_back(~0ull); break;
        case 2: x.Digits.push_back(1ull << 63); break;
        case 3: x.Digits.push_back(1); break;
        default: x.Digits.push_back(random()); break;
        }
    }
    if (x.Digits.back() == 0) x.Digits.back() = 1 + random() % 3;
    x.Positive = random() % 3 != 0;
    return x;
}

// base^exp mod m by right-to-left square and multiply with BigMulMod only.
ZBigInt NaivePowerMod(const ZBigInt& base, const ZBigInt& exp, const ZBigInt& m)
{
    ZBigInt result(1), square;
    BigMod(base, m, square);
    if (square.IsZero()) return square;
    BigMod(result, m, result);
    const std::string bits = BigToBinaryText(exp);
    for (std::size_t i = bits.size(); i-- > 0;) {
        if (bits[i] == '1') BigMulMod(result, square, m, result);
        BigMulMod(square, square, m, square);
    }
    return result;
}

}  // namespace

TEST(BigIntIdentities, DivisionRebuildsTheDividend)
{
    std::mt19937_64 random(11);
    for (int i = 0; i < 3000; ++i) {
        const ZBigInt a = Awkward(random, 40), b = Awkward(random, 24);
        ZBigInt q, r, back;
        BigDivMod(a, b, q, r);
        ASSERT_TRUE(r.Positive);
        ASSERT_EQ(BigCompareMagnitude(r, b), 1) << "remainder below |b|";
        BigMultiply(b, q, back);
        BigAdd(back, r, back);
        ASSERT_TRUE(Equal(back, a)) << "a = b * q + r, case " << i;

        ZBigInt product, quotient, rest, sum;
        BigMultiply(a, b, product);
        BigDivMod(product, b, quotient, rest);
        ASSERT_TRUE(Equal(quotient, a));
        ASSERT_TRUE(rest.IsZero());
        BigSquare(a, product);
        BigMultiply(a, a, sum);
        ASSERT_TRUE(Equal(product, sum));
        BigAdd(a, b, sum);
        BigSubtract(sum, b, sum);
        ASSERT_TRUE(Equal(sum, a));
    }
}

// Each kernel, through their switches: the vector unit's, the one on MULX and ADX, the portable one.
using XBigKernels = ZCodePathTest<BigAllowVectorUnit, BigAllowAdx>;

class BigIntPowerMod : public XBigKernels {};

INSTANTIATE_TEST_SUITE_P(Kernels, BigIntPowerMod, CodePaths(2), CodePathNames("Vector", "Adx", "Portable"));

TEST_P(BigIntPowerMod, AgreesWithSquareAndMultiply)
{
    std::mt19937_64 random(13);
    // Modulus sizes around the unrolled ones (4, 8, 16 and 32 digits) and others, odd and even.
    for (std::size_t digits : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 52, 53, 60}) {
        for (int i = 0; i < 6; ++i) {
            ZBigInt m = Awkward(random, digits);
            m.Digits.resize(digits, 1);
            m.Digits.back() = (i % 2)      ? ~0ull
                              : digits > 1 ? 1
                                           : 6;  // all ones on top, or a top digit as small as it gets
            m.Positive = true;
            if (i < 4)
                m.Digits[0] |= 1;
            else
                m.Digits[0] &= ~1ull;
            const ZBigInt base = Awkward(random, 2 * digits);
            const ZBigInt exp = (i == 0)   ? ZBigInt(1)
                                : (i == 1) ? ZBigInt(2)
                                           : RandomTestBig(1 + random() % 300, random);
            const ZBigInt want = NaivePowerMod(base, exp, m);
            for (const auto& form : kForms) {
                ZBigInt r;
                form.power(base, exp, m, r);
                ASSERT_TRUE(Equal(r, want)) << form.name << ", " << digits << " digits, case " << i;
            }
        }
        // The largest residue: (m - 1)^e with m all ones, for sparse exponents (65537, 2^300 + 2^150 + 1, 2^200),
        // whose few one bits narrow the window; and a base of m itself.
        ZBigInt m;
        m.Digits.assign(digits, ~0ull);
        ZBigInt base = m;
        BigSubtract(base, ZBigInt(1), base);
        ZBigInt threeOnes, power;
        threeOnes.Digits = {1, 0, 1ull << 22, 0, 1ull << 44};
        power.Digits = {0, 0, 0, 1ull << 8};
        for (const auto& form : kForms) {
            ZBigInt r;
            for (const ZBigInt& exp : {ZBigInt(65537), threeOnes, power}) {
                form.power(base, exp, m, r);
                ASSERT_TRUE(Equal(r, NaivePowerMod(base, exp, m))) << form.name << ", " << exp.Digits.size();
            }
            form.power(m, ZBigInt(0), m, r);
            ASSERT_TRUE(r.IsZero()) << form.name;
        }
    }
}

// The Chinese-remainder power against the two single powers it recombines: factors of equal and of different
// sizes (the vector unit interleaves only factors of one digit count), exponents of different lengths.
TEST_P(BigIntPowerMod, CrtAgreesWithSinglePowers)
{
    std::mt19937_64 random(31);
    struct {
        std::size_t bits1, bits2;
    } sizes[] = {{256, 256}, {512, 510}, {1024, 1024}, {1024, 1000}, {1024, 512}, {2048, 2048}, {100, 300}, {64, 64}};
    for (const auto& size : sizes) {
        for (int i = 0; i < 3; ++i) {
            ZBigInt p, q, g, qInverse;
            do {
                p = RandomTestBig(size.bits1, random), q = RandomTestBig(size.bits2, random);
                p.Digits[0] |= 1, q.Digits[0] |= 1;
                BigGcd(p, q, g);
            } while (BigCompareMagnitude(g, ZBigInt(1)) != 2);
            BigInverseModSecret(q, p, qInverse);
            const ZBigInt base = i == 0 ? p : Awkward(random, 40);  // a base of 0 mod p in the first round
            const ZBigInt dp = RandomTestBig(1 + random() % size.bits1, random);
            const ZBigInt dq = i == 2 ? ZBigInt(0) : RandomTestBig(1 + random() % size.bits2, random);
            ZBigInt r, pq, rp, rq, want;
            BigPowerModCrt(base, dp, p, dq, q, qInverse, r);
            BigMultiply(p, q, pq);
            ASSERT_EQ(BigCompareMagnitude(r, pq), 1) << "below p q";
            BigMod(r, p, rp);
            BigMod(r, q, rq);
            BigPowerMod(base, dp, p, want);
            ASSERT_TRUE(Equal(rp, want)) << size.bits1 << "/" << size.bits2 << " case " << i;
            BigPowerMod(base, dq, q, want);
            ASSERT_TRUE(Equal(rq, want)) << size.bits1 << "/" << size.bits2 << " case " << i;
        }
    }
    // The errors are BigPowerMod's, and factors must be odd.
    ZBigInt r;
    const ZBigInt one(1), seven(7), nine(9);
    EXPECT_THROW(BigPowerModCrt(ZBigInt(3), ZBigInt(5), one, ZBigInt(5), seven, one, r), EInvalidOperation);
    EXPECT_THROW(BigPowerModCrt(ZBigInt(3), ZBigInt(5), seven, Big(-5), nine, one, r), EInvalidOperation);
    EXPECT_THROW(BigPowerModCrt(ZBigInt(3), ZBigInt(5), ZBigInt(8), ZBigInt(5), nine, one, r), EInvalidOperation);
}

// Each faster kernel against the portable one, over random moduli of the sizes the suite uses (510, 1024 and
// 2048 bits) and of odd sizes around them, with the edge operands 0, 1 and m - 1 among random ones, in the
// public and the constant-time power and the Chinese-remainder form.
class BigIntFasterKernels : public XBigKernels {};

INSTANTIATE_TEST_SUITE_P(Kernels, BigIntFasterKernels, CodePaths(2, 1), CodePathNames("Vector", "Adx", "Portable"));

TEST_P(BigIntFasterKernels, AgreeWithThePortableOne)
{
    std::mt19937_64 random(67);
    for (std::size_t bits : {510, 512, 1024, 2048, 65, 200, 383, 1000, 1025, 1537, 2047}) {
        ZBigInt m = RandomTestBig(bits, random), mMinus1;
        m.Digits[0] |= 1;
        BigSubtract(m, ZBigInt(1), mMinus1);
        const ZBigInt bases[] = {ZBigInt(0), ZBigInt(1), mMinus1, RandomTestBig(bits - 1, random),
                                 RandomTestBig(bits + 70, random)};
        const ZBigInt exps[] = {ZBigInt(0),     ZBigInt(1), ZBigInt(2),
                                ZBigInt(65537), mMinus1,    RandomTestBig(1 + random() % bits, random)};
        for (const ZBigInt& base : bases) {
            for (const ZBigInt& exp : exps) {
                for (const auto& form : kForms) {
                    ZBigInt want, got;
                    Use(0);
                    form.power(base, exp, m, want);
                    Use(GetParam());
                    form.power(base, exp, m, got);
                    ASSERT_TRUE(Equal(got, want)) << form.name << ", " << bits << " bits";
                }
            }
        }
        // The Chinese-remainder form with factors of this size and of one digit fewer or as many.
        ZBigInt q = RandomTestBig(bits - random() % 40, random), g, qInverse;
        q.Digits[0] |= 1;
        BigGcd(m, q, g);
        if (BigCompareMagnitude(g, ZBigInt(1)) != 2) continue;
        BigInverseMod(q, m, qInverse);
        for (const ZBigInt& base : bases) {
            const ZBigInt dp = RandomTestBig(bits - 1, random), dq = RandomTestBig(bits - 2, random);
            ZBigInt want, got;
            Use(0);
            BigPowerModCrt(base, dp, m, dq, q, qInverse, want);
            Use(GetParam());
            BigPowerModCrt(base, dp, m, dq, q, qInverse, got);
            ASSERT_TRUE(Equal(got, want)) << "CRT, " << bits << " bits";
        }
    }
}

TEST(BigIntIdentities, ProductOfFactors)
{
    const XRsaTestKey& key = TestRsaKey(512);
    ZBigInt other = key.N, longer = key.N;
    BigAdd(other, ZBigInt(2), other);
    longer.Digits.push_back(1);
    EXPECT_TRUE(BigIsProduct(key.N, key.P, key.Q));
    EXPECT_TRUE(BigIsProduct(key.N, key.Q, key.P));
    EXPECT_FALSE(BigIsProduct(other, key.P, key.Q));
    EXPECT_FALSE(BigIsProduct(longer, key.P, key.Q));
    EXPECT_FALSE(BigIsProduct(key.N, key.P, key.P));
    EXPECT_TRUE(BigIsProduct(ZBigInt(0), ZBigInt(), key.Q));
}

TEST(BigIntIdentities, InverseTimesNumberIsOne)
{
    std::mt19937_64 random(17);
    int inverted = 0;
    for (int i = 0; i < 200; ++i) {
        ZBigInt m = RandomTestBig(2 + random() % 1100, random), a = Awkward(random, 20), product, g;
        BigGcd(a, m, g);
        const bool invertible = BigCompareMagnitude(g, ZBigInt(1)) == 2;
        inverted += invertible;
        for (const auto& form : kForms) {
            ZBigInt r(424242);
            form.inverse(a, m, r);
            if (!invertible) {
                ASSERT_EQ(BigToBinaryText(r), BigToBinaryText(ZBigInt(424242))) << form.name;
                continue;
            }
            ASSERT_TRUE(r.Positive);
            ASSERT_EQ(BigCompareMagnitude(r, m), 1);
            BigMulMod(a, r, m, product);
            ASSERT_TRUE(Equal(product, ZBigInt(1))) << form.name << ", case " << i;
        }
    }
    EXPECT_GT(inverted, 50);
}

// Odd moduli up to RSA sizes with the operands that steer the inverse's batched steps worst: numbers that
// share their top bits with the modulus (so that the approximations of the two tie), digits of all zeros or
// all ones, the extremes, powers of two and the factors of real key pairs.
TEST(BigIntIdentities, InverseOfOddModulusEdges)
{
    std::mt19937_64 random(23);
    auto check = [](const ZBigInt& a, const ZBigInt& m) {
        for (const auto& form : kForms) {
            ZBigInt r(424242), product, g;
            form.inverse(a, m, r);
            BigGcd(a, m, g);
            if (BigCompareMagnitude(g, ZBigInt(1)) != 2) {
                ASSERT_EQ(BigToBinaryText(r), BigToBinaryText(ZBigInt(424242))) << form.name;
                continue;
            }
            ASSERT_EQ(BigCompareMagnitude(r, m), 1);
            BigMulMod(a, r, m, product);
            ASSERT_TRUE(Equal(product, ZBigInt(1)))
                << form.name << ": " << BigToBinaryText(a) << " mod " << BigToBinaryText(m);
        }
    };
    for (std::size_t bits : {63u, 64u, 65u, 127u, 128u, 129u, 300u, 1024u, 1025u, 2048u, 2100u}) {
        for (int i = 0; i < 6; ++i) {
            ZBigInt m = RandomTestBig(bits, random);
            BigAdd(m, ZBigInt(~m.Digits[0] & 1), m);
            ZBigInt close, low = RandomTestBig(1 + random() % (bits / 2), random), power(1), minusOne;
            BigSubtract(m, low, close);  // m's top half with other low bits
            BigSubtract(m, ZBigInt(1), minusOne);
            for (std::size_t k = random() % bits; k > 0; --k) BigAdd(power, power, power);
            ZBigInt awkward;
            BigMod(Awkward(random, m.Digits.size()), m, awkward);
            for (const ZBigInt* a : {&close, &minusOne, &power, &low, &awkward}) ASSERT_NO_FATAL_FAILURE(check(*a, m));
            ASSERT_NO_FATAL_FAILURE(check(ZBigInt(1), m));
        }
    }
    for (int bits : {510, 1024, 2048}) {
        const XRsaTestKey& key = TestRsaKey(bits);
        ASSERT_NO_FATAL_FAILURE(check(key.Q, key.P));
        ASSERT_NO_FATAL_FAILURE(check(key.P, key.Q));
    }
}

TEST(BigIntIdentities, DecimalRoundTrip)
{
    std::mt19937_64 random(19);
    for (int i = 0; i < 50; ++i) {
        ZBigInt x = Awkward(random, 12);
        const std::string text = TestBigToDecimal(x);
        ASSERT_TRUE(Equal(BigFromDecimal(text), x)) << text;
    }
}

TEST(BigIntTestKeys, KeysAreSound)
{
    for (int bits : {64, 510, 512}) {
        const XRsaTestKey& key = TestRsaKey(bits);
        EXPECT_EQ(BigToBinaryText(key.N).size(), std::size_t(bits));
        ZBigInt product, pMinus1, qMinus1, phi;
        BigSubtract(key.P, ZBigInt(1), pMinus1);
        BigSubtract(key.Q, ZBigInt(1), qMinus1);
        BigMultiply(pMinus1, qMinus1, phi);
        BigMulMod(key.E, key.D, phi, product);
        EXPECT_TRUE(Equal(product, ZBigInt(1)));
        EXPECT_TRUE(Equal(BigFromDecimal(key.NDecimal), key.N));
        EXPECT_EQ(key.EDecimal, "65537");
    }
    std::mt19937_64 random(1);
    EXPECT_TRUE(IsProbablePrimeForTest(BigFromDecimal("618970019642690137449562111"), 20, random));  // 2^89 - 1
    EXPECT_FALSE(IsProbablePrimeForTest(BigFromDecimal("561"), 20, random));
    EXPECT_FALSE(IsProbablePrimeForTest(BigFromDecimal("100160063"), 20, random));  // 10007 * 10009
    EXPECT_TRUE(IsProbablePrimeForTest(BigFromDecimal("10007"), 20, random));
}
