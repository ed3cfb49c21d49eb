#include "core/bigint/Inverse.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/Errors.h"
#include "core/bigint/ConstantTimeDigits.h"

namespace bigint {

namespace {

using SLimb = std::int64_t;
using SDLimb = __int128;

// The steps of the binary extended Euclid algorithm run in batches: a batch works out kBatch steps on
// 64-bit approximations of the two numbers (their low kBatch bits exactly, their top 33 bits on a common
// scale) and records them as one matrix of small factors, which is then applied to the full numbers once.
constexpr unsigned kBatch = 31;
constexpr Limb kBatchMask = (Limb(1) << kBatch) - 1;

// The approximations of a and b (n digits each) for a batch: each one's low kBatch bits and, above them, its
// bits len - 33 .. len - 1, for len the bit count of the larger of the two (the numbers themselves when both fit
// in one digit). Found without a branch or an address that depends on the digits: the scan keeps, by masks,
// the top nonzero digit of a | b and the digit below it.
void Approximations(const Limb* a, const Limb* b, std::size_t n, Limb& xa, Limb& xb)
{
    Limb ah = 0, al = a[0], bh = 0, bl = b[0];
    Limb searching = ~Limb(0);
    for (std::size_t i = n; i-- > 1;) {
        ah = (a[i] & searching) | (ah & ~searching);
        al = (a[i - 1] & searching) | (al & ~searching);
        bh = (b[i] & searching) | (bh & ~searching);
        bl = (b[i - 1] & searching) | (bl & ~searching);
        searching &= CtZeroMask(a[i] | b[i]);
    }
    // The top 64 bits of each at the scale of the larger; when both fit in their low digit, that digit.
    const Limb top = ah | bh, exact = CtZeroMask(top);
    const unsigned s = unsigned(__builtin_clzll(top | 1));
    auto top64 = [&](Limb h, Limb l) { return (((h << s) | ((l >> 1) >> (63 - s))) & ~exact) | (l & exact); };
    xa = (a[0] & kBatchMask) | (top64(ah, al) & ~kBatchMask);
    xb = (b[0] & kBatchMask) | (top64(bh, bl) & ~kBatchMask);
}

// The factors of a batch, or of two batches in a row: (a', b') = (f0 a + g0 b, f1 a + g1 b) / 2^shift. The
// factors of each row add up to at most 2^shift in magnitude.
struct ZBatchMatrix {
    SLimb f0 = 1, g0 = 0, f1 = 0, g1 = 1;
    unsigned shift = 0;

    // This matrix applied after `first`.
    ZBatchMatrix After(const ZBatchMatrix& first) const
    {
        return {f0 * first.f0 + g0 * first.f1, f0 * first.g0 + g0 * first.g1, f1 * first.f0 + g1 * first.f1,
                f1 * first.g0 + g1 * first.g1, shift + first.shift};
    }
};

// out0 and out1 := the two rows of t applied to (x, y), plus k0 * m and k1 * m, on n + 1 digits in two's
// complement, for sums that are multiples of 2^t.shift (m and the k are left out when m is null). With row
// factors of at most 2^62 and k below 2^62 every column stays below 2^127 in magnitude.
void Combine(Limb* out0, Limb* out1, const Limb* x, const Limb* y, const ZBatchMatrix& t, const Limb* m, Limb k0,
             Limb k1, std::size_t n)
{
    SDLimb acc0 = 0, acc1 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        acc0 += SDLimb(t.f0) * SDLimb(x[i]) + SDLimb(t.g0) * SDLimb(y[i]);
        acc1 += SDLimb(t.f1) * SDLimb(x[i]) + SDLimb(t.g1) * SDLimb(y[i]);
        if (m) {
            acc0 += SDLimb(DLimb(k0) * m[i]);
            acc1 += SDLimb(DLimb(k1) * m[i]);
        }
        out0[i] = Limb(acc0);
        out1[i] = Limb(acc1);
        acc0 >>= 64;  // arithmetic: the carries keep their sign
        acc1 >>= 64;
    }
    out0[n] = Limb(acc0);
    out1[n] = Limb(acc1);
    const unsigned k = t.shift;
    for (Limb* out : {out0, out1}) {
        for (std::size_t i = 0; i < n; ++i) out[i] = (out[i] >> k) | (out[i + 1] << (kLimbBits - k));
        out[n] = Limb(SLimb(out[n]) >> k);
    }
}

// All ones when the two's-complement number x[0..n] is below zero, else zero.
Limb NegativeMask(const Limb* x, std::size_t n) { return Limb(SLimb(x[n]) >> 63); }

// x[0..n] := -x[0..n] where mask is all ones.
void NegateIf(Limb* x, Limb mask, std::size_t n)
{
    Limb carry = mask & 1;
    for (std::size_t i = 0; i <= n; ++i) {
        const DLimb s = DLimb(x[i] ^ mask) + carry;
        x[i] = Limb(s);
        carry = Limb(s >> 64);
    }
}

// The steps of one batch on the approximations, without branches on their values: 2^i xa = f0 a + g0 b and
// 2^i xb = f1 a + g1 b after i steps.
ZBatchMatrix BatchSteps(Limb xa, Limb xb)
{
    ZBatchMatrix t;
    t.shift = kBatch;
    for (unsigned i = 0; i < kBatch; ++i) {
        // When xa is odd and below xb, the two swap (and so do the rows of factors); when xa is odd, xb is
        // subtracted from it; xa is halved.
        const Limb odd = Limb(0) - (xa & 1), swap = odd & CtLessMask(xa, xb);
        const Limb dx = (xa ^ xb) & swap;
        xa ^= dx, xb ^= dx;
        const SLimb df = (t.f0 ^ t.f1) & SLimb(swap), dg = (t.g0 ^ t.g1) & SLimb(swap);
        t.f0 ^= df, t.f1 ^= df, t.g0 ^= dg, t.g1 ^= dg;
        xa = (xa - (xb & odd)) >> 1;
        t.f0 -= t.f1 & SLimb(odd);
        t.g0 -= t.g1 & SLimb(odd);
        t.f1 *= 2, t.g1 *= 2;
    }
    return t;
}

}  // namespace

// a^-1 mod m for odd m and y below 2^(64n) (n the digit count of m) by the binary extended Euclid algorithm, in
// batches of steps (after T. Pornin, "Optimized Binary GCD for Modular Inversion"), in constant time; false
// when gcd(y, m) is not 1. mBits is m's bit length.
//
// Throughout, a = u * y and b = v * y (mod m), b is odd, and a and b are not negative; each step subtracts the
// smaller from the larger when a is odd (swapping them first if needed) and halves a. Each step shortens a and
// b together by at least one bit, and each batch by at least kBatch bits, so that after len(y) + len(m) - 1
// steps a is 0, b the gcd and v the inverse; steps on a = 0 change nothing. The batches run that bound in full
// whatever the numbers, so that neither their count nor their work depends on the digits.
bool OddModulusInverse(Mag y, Mag m, std::size_t mBits, ZBigDigits& inverse)
{
    const std::size_t n = m.n;
    // a, b, u, v, two results (n + 1 digits each, the top digit holding the sign of a result) and scratch.
    ZBigDigits work(7 * (n + 1), 0);
    Limb* a = work.data();
    Limb* b = a + (n + 1);
    Limb* u = b + (n + 1);
    Limb* v = u + (n + 1);
    Limb* r0 = v + (n + 1);
    Limb* r1 = r0 + (n + 1);
    Limb* scratch = r1 + (n + 1);
    std::copy(y.p, y.p + y.n, a);
    std::copy(m.p, m.p + n, b);
    u[0] = 1;
    const Limb mInverse = NegativeInverse(m.p[0]);

    // (u, v) := t (u, v) mod m, each in [0, m). The multiples of m that clear the low t.shift bits keep the
    // results in (-m, 2m): m is added to one below zero, then subtracted from one not below m.
    auto update = [&](const ZBatchMatrix& t) {
        const Limb mask = (Limb(1) << t.shift) - 1;
        const Limb k0 = ((Limb(t.f0) * u[0] + Limb(t.g0) * v[0]) * mInverse) & mask;
        const Limb k1 = ((Limb(t.f1) * u[0] + Limb(t.g1) * v[0]) * mInverse) & mask;
        Combine(r0, r1, u, v, t, m.p, k0, k1, n);
        for (Limb* r : {r0, r1}) {
            r[n] += AddMasked(r, r, m.p, NegativeMask(r, n), n);
            SubtractIfNotBelow(r, r, r[n], m.p, scratch, n);
            r[n] = 0;
        }
        std::swap(u, r0);
        std::swap(v, r1);
    };

    // One batch on a and b. The factors of one batch wait for those of the next, so that u and v take both in
    // one pass.
    ZBatchMatrix pending;
    auto batch = [&] {
        Limb xa, xb;
        Approximations(a, b, n, xa, xb);
        ZBatchMatrix t = BatchSteps(xa, xb);
        // The full numbers; a result below zero (the approximations can mislead a step) is negated, and so
        // are its factors, so that u and v follow.
        Combine(r0, r1, a, b, t, nullptr, 0, 0, n);
        const Limb negative0 = NegativeMask(r0, n), negative1 = NegativeMask(r1, n);
        NegateIf(r0, negative0, n);
        NegateIf(r1, negative1, n);
        t.f0 = (t.f0 ^ SLimb(negative0)) - SLimb(negative0), t.g0 = (t.g0 ^ SLimb(negative0)) - SLimb(negative0);
        t.f1 = (t.f1 ^ SLimb(negative1)) - SLimb(negative1), t.g1 = (t.g1 ^ SLimb(negative1)) - SLimb(negative1);
        std::copy(r0, r0 + n + 1, a);
        std::copy(r1, r1 + n + 1, b);
        if (pending.shift == 0) {
            pending = t;
        } else {
            update(t.After(pending));
            pending = ZBatchMatrix();
        }
    };
    const std::size_t steps = kLimbBits * y.n + mBits - 1;
    for (std::size_t i = 0; i < (steps + kBatch - 1) / kBatch; ++i) batch();
    // Should a pair ever need more batches than the bound, they follow (the bound is what the proof gives, so
    // this says nothing about a key).
    while (!CtPublicValue(CtAllZeroMask(a, n))) batch();
    if (pending.shift != 0) update(pending);
    // Invertible when the gcd in b is 1, which is public: it tells a sound key from a broken one.
    if (!CtPublicValue(CtZeroMask((b[0] ^ 1) | ~CtAllZeroMask(b + 1, n - 1)))) return false;
    inverse.assign(v, v + n);
    return true;
}

}  // namespace bigint

using namespace bigint;

void BigInverseMod(const ZBigInt& a, const ZBigInt& m, ZBigInt& r)
{
    const Mag mod = MagOf(m);
    if (!m.Positive || mod.n == 0) throw EInvalidOperation("modulus below 1");
    ZBigInt x;
    BigMod(a, m, x);
    if (mod.p[0] & 1) {
        ZBigDigits inverse;
        if (OddModulusInverse(MagOf(x), mod, BitLength(mod), inverse)) Assign(r, std::move(inverse), true);
        return;  // not invertible: r stays as it was
    }
    // Extended Euclid on (m, a mod m), keeping t with t * a = remainder (mod m) for the last two remainders.
    ZBigInt r0 = m, r1 = std::move(x), t0(0), t1(1);
    while (!r1.IsZero()) {
        ZBigInt q, rem, t2;
        BigDivMod(r0, r1, q, rem);
        BigMultiply(q, t1, t2);
        BigSubtract(t0, t2, t2);
        r0 = std::move(r1);
        r1 = std::move(rem);
        t0 = std::move(t1);
        t1 = std::move(t2);
    }
    const Mag g = MagOf(r0);
    if (g.n != 1 || g.p[0] != 1) return;  // not invertible: r stays as it was
    BigMod(t0, m, r);
}
