// The private-key arithmetic in constant time, checked by valgrind's memcheck: each case marks the private
// numbers as undefined memory, so that memcheck reports every branch, address or system call that depends on
// them as a use of an uninitialised value; results are marked defined again before they are compared. CTest
// runs this program under `valgrind --error-exitcode=1`, and each case also counts the errors memcheck found
// while it ran. The canary case runs apart: it shows that a variable-time power on a marked exponent is caught.
//
// Under valgrind the processor reports no vector unit (memcheck has no AVX-512), so these cases check the
// scalar kernels: each runs once on MULX and ADX (which valgrind's processor runs without reporting ADX, so the
// case takes it as there) and once on the portable kernel.
#include <gtest/gtest.h>
#include <valgrind/valgrind.h>

#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>

#include "core/BigIntRsa.h"
#include "core/ConstantTime.h"
#include "support/CodePaths.h"
#include "support/RsaTestKeys.h"

namespace {

void MarkSecret(const ZBigInt& x) { CtSecret(x.Digits.data(), x.Digits.size() * sizeof(x.Digits[0])); }
void MarkPublic(const ZBigInt& x) { CtPublic(x.Digits.data(), x.Digits.size() * sizeof(x.Digits[0])); }

// Runs f with the digits of the secrets marked as undefined, then marks them and the results defined again.
template <class F>
void WithSecrets(std::initializer_list<const ZBigInt*> secrets, std::initializer_list<const ZBigInt*> results, F&& f)
{
    for (const ZBigInt* x : secrets) MarkSecret(*x);
    f();
    for (const ZBigInt* x : secrets) MarkPublic(*x);
    for (const ZBigInt* x : results) MarkPublic(*x);
}

bool Equal(const ZBigInt& a, const ZBigInt& b) { return BigCompareMagnitude(a, b) == 2; }

// An odd number of exactly `bits` bits: a modulus for the check, which needs no primes.
ZBigInt OddModulus(std::size_t bits, std::mt19937_64& random)
{
    ZBigInt m = RandomTestBig(bits, random);
    m.Digits[0] |= 1;
    return m;
}

class ConstantTime : public testing::Test {
protected:
    void SetUp() override
    {
        if (!RUNNING_ON_VALGRIND) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true") FAIL() << "runs only under valgrind (ctest starts it so)";
            GTEST_SKIP() << "runs only under valgrind (ctest starts it so)";
        }
        errors_ = VALGRIND_COUNT_ERRORS;
    }

    // The errors memcheck reported since the case began.
    unsigned NewErrors() const { return VALGRIND_COUNT_ERRORS - errors_; }

private:
    unsigned errors_ = 0;
};

// The cases on each scalar kernel (memcheck has no vector unit): the paths of the kernels' switches from the
// one on MULX and ADX down.
using XBigKernels = ZCodePathTest<BigAllowVectorUnit, BigAllowAdx>;

class ConstantTimeKernels : public ConstantTime, public testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        BigAssumeAdx(RUNNING_ON_VALGRIND != 0);
        XBigKernels::Use(GetParam());
        ConstantTime::SetUp();
    }
    void TearDown() override
    {
        XBigKernels::Use(XBigKernels::kFastest);
        BigAssumeAdx(false);
    }
};

INSTANTIATE_TEST_SUITE_P(Kernels, ConstantTimeKernels, CodePaths(1), CodePathNames("Vector", "Adx", "Portable"));

// Modulus sizes for the portable kernel's unrolled copies (4, 8, 16 and 32 digits) and its general form.
constexpr std::size_t kBits[] = {256, 320, 510, 1024, 2048};

TEST_P(ConstantTimeKernels, PowerOfSecretBaseExponentAndModulus)
{
    std::mt19937_64 random(41);
    for (std::size_t bits : kBits) {
        const ZBigInt m = OddModulus(bits, random), exp = RandomTestBig(bits - 1, random);
        const ZBigInt base = RandomTestBig(bits + 100, random);
        ZBigInt want, got;
        BigPowerMod(base, exp, m, want);
        WithSecrets({&base, &exp, &m}, {&got}, [&] { BigPowerModSecret(base, exp, m, got); });
        EXPECT_TRUE(Equal(got, want)) << bits << " bits";
    }
    EXPECT_EQ(NewErrors(), 0u);
}

TEST_P(ConstantTimeKernels, InverseOfSecretNumberAndModulus)
{
    std::mt19937_64 random(43);
    for (std::size_t bits : kBits) {
        const ZBigInt m = OddModulus(bits, random);
        for (const ZBigInt& a : {RandomTestBig(bits - 3, random), RandomTestBig(bits + 70, random)}) {
            ZBigInt want(7), got(7);
            BigInverseMod(a, m, want);
            WithSecrets({&a, &m}, {&got}, [&] { BigInverseModSecret(a, m, got); });
            EXPECT_TRUE(Equal(got, want)) << bits << " bits";
        }
    }
    EXPECT_EQ(NewErrors(), 0u);
}

TEST_P(ConstantTimeKernels, ChineseRemainderPowerOfSecretFactors)
{
    std::mt19937_64 random(47);
    for (std::size_t bits : {256, 510, 1024}) {
        const ZBigInt p = OddModulus(bits, random), q = OddModulus(bits, random);
        const ZBigInt dp = RandomTestBig(bits - 1, random), dq = RandomTestBig(bits - 2, random);
        const ZBigInt base = RandomTestBig(2 * bits - 1, random);
        ZBigInt qInverse, want, got, mp, mq;
        BigInverseMod(q, p, qInverse);
        ASSERT_FALSE(qInverse.IsEmpty());
        // Garner's form from the public routines.
        BigPowerMod(base, dp, p, mp);
        BigPowerMod(base, dq, q, mq);
        BigSubtract(mp, mq, want);
        BigMulMod(want, qInverse, p, want);
        BigMultiply(want, q, want);
        BigAdd(want, mq, want);
        WithSecrets({&base, &dp, &p, &dq, &q, &qInverse}, {&got},
                    [&] { BigPowerModCrt(base, dp, p, dq, q, qInverse, got); });
        EXPECT_TRUE(Equal(got, want)) << bits << " bits";
    }
    EXPECT_EQ(NewErrors(), 0u);
}

// The tray's decryption, both private paths of the block scheme, end to end on real key pairs: the block
// scheme marks what it recovers as the caller's text.
TEST_P(ConstantTimeKernels, DecryptionWithSecretKey)
{
    const ZBigInt none;
    for (int bits : {510, 1024}) {
        const XRsaTestKey& key = TestRsaKey(bits);
        const std::string text = "session key " + std::to_string(bits);
        std::string cipher, plain, crt;
        RsaEncryptBytes(text, key.E, key.N, cipher);
        const ZBigInt d = key.D, p = key.P, q = key.Q, dp = key.DP, dq = key.DQ;
        WithSecrets({&d, &p, &q, &dp, &dq}, {}, [&] {
            RsaDecryptBytes(cipher, d, key.N, none, none, none, none, plain);
            RsaDecryptBytes(cipher, none, key.N, dp, dq, p, q, crt);
        });
        EXPECT_EQ(plain, text);
        EXPECT_EQ(crt, text);
    }
    EXPECT_EQ(NewErrors(), 0u);
}

// The public power branches on the exponent's bits: marked as secret, memcheck must report it, or the cases
// above prove nothing.
TEST_F(ConstantTime, CanaryVariableTimePowerIsReported)
{
    std::mt19937_64 random(53);
    const ZBigInt m = OddModulus(510, random), exp = RandomTestBig(509, random), base = RandomTestBig(500, random);
    ZBigInt got;
    WithSecrets({&exp}, {&got}, [&] { BigPowerMod(base, exp, m, got); });
    EXPECT_GT(NewErrors(), 0u);
}

}  // namespace
