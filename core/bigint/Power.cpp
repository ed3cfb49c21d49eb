// The public power, BigPowerMod: a sliding window over the odd powers of the base, on the Montgomery kernel the
// processor serves best for an odd modulus, by plain multiplication and division for an even one.
#include "core/BigInt.h"

#include <bit>
#include <cstdint>

#include "core/Errors.h"
#include "core/bigint/KernelChoice.h"
#include "core/bigint/Magnitude.h"
#include "core/bigint/Montgomery.h"
#include "core/bigint/MontgomeryIfma.h"

using namespace bigint;

namespace {

// Window width of the sliding-window exponentiation for exp > 0: by its bit count, and narrow enough that the
// 2^(w-1) odd powers stay fewer than its one bits, since each window takes at most one of them; so a sparse
// exponent such as 65537 spends no products on a table it would not use.
int WindowBits(Mag exp)
{
    const std::size_t bits = BitLength(exp);
    int w = bits > 671 ? 6 : bits > 239 ? 5 : bits > 79 ? 4 : bits > 23 ? 3 : bits > 6 ? 2 : 1;
    std::size_t ones = 0;
    for (std::size_t i = 0; i < exp.n; ++i) ones += std::size_t(std::popcount(exp.p[i]));
    while (w > 1 && (std::size_t(1) << (w - 1)) >= ones) --w;
    return w;
}

// A left-to-right sliding-window exponentiation over the odd powers as steps on numbered elements: element 0
// holds the base on entry, and each step sets element r to a * b (a square when a and b are the same element).
struct ZPowerStep {
    std::uint8_t r, a, b;
};

// The element count of the exponentiation for exp > 0: the odd powers base^1, base^3, ... (2^(w-1) of
// them), the accumulator and the square of the base.
std::size_t PowerElements(Mag exp) { return (std::size_t(1) << (WindowBits(exp) - 1)) + 2; }

// Hands the steps of the exponentiation for exp > 0 to emit one by one; returns the element that holds the
// result.
template <class Emit>
std::size_t SlidingWindowSteps(Mag exp, Emit&& emit)
{
    const std::size_t bits = BitLength(exp);
    const int w = WindowBits(exp);
    const std::uint8_t powers = std::uint8_t(1u << (w - 1)), acc = powers, square = powers + 1;
    if (powers > 1) {
        emit(ZPowerStep{square, 0, 0});
        for (std::uint8_t i = 1; i < powers; ++i) emit(ZPowerStep{i, std::uint8_t(i - 1), square});
    }
    // The running value: a table element until the accumulator first takes a product.
    std::uint8_t current = 0;
    bool started = false;
    for (std::size_t i = bits; i-- > 0;) {
        if (!TestBit(exp, i)) {
            emit(ZPowerStep{acc, current, current});
            current = acc;
            continue;
        }
        // The longest window of at most w bits that starts at bit i and ends on a 1 bit.
        std::size_t low = i + 1 > std::size_t(w) ? i + 1 - w : 0;
        while (!TestBit(exp, low)) ++low;
        std::size_t value = 0;
        for (std::size_t b = i + 1; b-- > low;) value = (value << 1) | TestBit(exp, b);
        const std::uint8_t power = std::uint8_t(value >> 1);
        if (started) {
            for (std::size_t k = low; k <= i; ++k) {
                emit(ZPowerStep{acc, current, current});
                current = acc;
            }
            emit(ZPowerStep{acc, acc, power});
        } else {
            current = power;
            started = true;
        }
        i = low;
    }
    return current;
}

// One step on the elements at work (n digits each).
template <class Kernel>
inline void RunStep(Kernel& mont, Limb* work, std::size_t n, ZPowerStep step)
{
    if (step.a == step.b)
        mont.Sqr(work + step.r * n, work + step.a * n);
    else
        mont.Mul(work + step.r * n, work + step.a * n, work + step.b * n);
}

// base^exp mod N for base < N, exp > 0.
template <class Kernel>
ZBigDigits MontgomeryPower(Kernel& mont, Mag base, Mag exp)
{
    const std::size_t n = mont.Words();
    ZBigDigits work(PowerElements(exp) * n, 0);
    mont.Enter(work.data(), base);
    const std::size_t result = SlidingWindowSteps(exp, [&](ZPowerStep step) { RunStep(mont, work.data(), n, step); });
    return mont.Leave(work.data() + result * n);
}

ZBigDigits MontgomeryPower(Mag base, Mag exp, Mag mod)
{
#ifdef VUQ_BIGINT_IFMA
    if (const std::size_t bits = BitLength(mod); VectorUnitInUse() && IfmaServes(mod, bits)) {
        return WithIfmaVectors(bits, [&](auto v) {
            ZMontgomeryIfma<decltype(v)::value> mont(mod);
            return MontgomeryPower(mont, base, exp);
        });
    }
#endif
    return WithScalarKernel(mod.n, [&](auto n, auto adx) {
        ZMontgomery<decltype(n), decltype(adx)::value> mont(mod, n);
        return MontgomeryPower(mont, base, exp);
    });
}

// base^exp mod m by left-to-right square and multiply with full division: the form for even moduli.
ZBigDigits PlainPower(Mag base, Mag exp, Mag mod)
{
    ZBigDigits acc = Digits(base);
    for (std::size_t i = BitLength(exp) - 1; i-- > 0;) {
        ZBigDigits square = MagMul(MagOf(acc), MagOf(acc));
        acc = MagMod(MagOf(square), mod);
        if (TestBit(exp, i)) {
            ZBigDigits product = MagMul(MagOf(acc), base);
            acc = MagMod(MagOf(product), mod);
        }
    }
    return acc;
}

}  // namespace

void BigPowerMod(const ZBigInt& base, const ZBigInt& exp, const ZBigInt& m, ZBigInt& r)
{
    const Mag mod = MagOf(m);
    if (!m.Positive || BitLength(mod) < 2) throw EInvalidOperation("modulus below 2");
    const Mag e = MagOf(exp);
    if (!exp.Positive && e.n != 0) throw EInvalidOperation("negative exponent");
    ZBigInt b;
    BigMod(base, m, b);
    const Mag bm = MagOf(b);
    if (bm.n == 0)
        Assign(r, ZBigDigits{0}, true);
    else if (e.n == 0)
        Assign(r, ZBigDigits{1}, true);
    else
        Assign(r, (mod.p[0] & 1) ? MontgomeryPower(bm, e, mod) : PlainPower(bm, e, mod), true);
}
