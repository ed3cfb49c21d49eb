// The portable Montgomery kernel: products modulo an odd N on 64-bit digits, which the exponentiations of
// core/bigint/ run on, and which runs its products on MULX and ADX where asked to.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

#include "core/bigint/ConstantTimeDigits.h"
#include "core/bigint/Magnitude.h"
#include "core/bigint/MontgomeryAdx.h"

namespace bigint {

// Every Montgomery kernel (this one and the vector unit's, core/bigint/MontgomeryIfma.h) offers the same
// operations to the exponentiation: Words() digits per element, Enter (x := base * R mod N), Mul and Sqr
// (products divided by R modulo N) and Leave (the element as an ordinary number in [0, N)). Elements may be the same
// array as an operand of Mul and Sqr. None of them branches or indexes memory on the digits of an element or of the
// modulus.

// Montgomery multiplication on 64-bit digits (R = 2^(64n)): the product is formed in full, then reduced column
// by column (product scanning), so that the running sum stays in registers. The scratch space is laid out
// once, in the constructor, so nothing is allocated on the way.
//
// A public modulus gets R^2 mod N by division. A secret one (a prime factor of a key) gets it in constant time
// from its bit length, which is public: 2^(bits - 1) doubled up to R mod N, then squared and doubled up to
// R^2 mod N in Montgomery form.
//
// With Adx the products run on MULX and ADX (see core/bigint/MontgomeryAdx.h), for processors that have them.
template <class Size, bool Adx = false>
class ZMontgomery {
public:
    ZMontgomery(Mag modulus, Size n, bool secret = false)
        : n_(n),
          mod_(modulus.p, modulus.p + modulus.n),
          n0_(NegativeInverse(modulus.p[0])),
          r2_(n_, 0),
          t_(4 * n_ + 2, 0),
          c_(n_, 0)
    {
        if (!secret) {
            ZBigDigits r2(2 * modulus.n + 1, 0);
            r2[2 * modulus.n] = 1;
            r2_ = MagMod({r2.data(), r2.size()}, modulus);
            r2_.resize(n_, 0);
            return;
        }
        bits_ = CtPublicValue(CtBitLength(modulus));
        SecretR2();
    }

    std::size_t Words() const { return n_; }
    std::size_t Bits() const { return bits_; }  // the bit length of a secret modulus

    // x := base * R mod N for a base of any digit count: Horner's rule on chunks of n digits from the top,
    // each product below N * R as Mul needs.
    void Enter(Limb* x, Mag base)
    {
        const std::size_t n = n_, chunks = std::max<std::size_t>(1, (base.n + n - 1) / n);
        auto chunk = [&](std::size_t k, Limb* out) {
            std::fill(out, out + n, Limb(0));
            std::copy(base.p + std::min(base.n, k * n), base.p + std::min(base.n, (k + 1) * n), out);
        };
        chunk(chunks - 1, x);
        Mul(x, x, r2_.data());
        for (std::size_t k = chunks - 1; k-- > 0;) {
            Mul(x, x, r2_.data());
            chunk(k, c_.data());
            Mul(c_.data(), c_.data(), r2_.data());
            Add(x, x, c_.data());
        }
    }

    void Mul(Limb* r, const Limb* a, const Limb* b)
    {
#ifdef VUQ_BIGINT_ADX
        if constexpr (Adx) return ZAdxProducts<1, Size>::Mul({Product(r, a, b)}, n_);
#endif
        MulInto(t_.data(), a, n_, b, n_);
        Reduce(r);
    }

    void Sqr(Limb* r, const Limb* a)
    {
#ifdef VUQ_BIGINT_ADX
        if constexpr (Adx) return ZAdxProducts<1, Size>::Sqr({Product(r, a, a)}, n_);
#endif
        SqrInto(t_.data(), a, n_);
        Reduce(r);
    }

#ifdef VUQ_BIGINT_ADX
    // The product r := a * b / R on this kernel, to run side by side with others (ZAdxProducts).
    ZAdxProduct Product(Limb* r, const Limb* a, const Limb* b) { return {r, a, b, mod_.data(), n0_, t_.data()}; }
#endif

    // out := element `index` of a table of `count` elements, reading all of them.
    void Select(Limb* out, const Limb* table, std::size_t count, Limb index) const
    {
        SelectEntry(out, table, count, n_, index);
    }

    ZBigDigits Leave(const Limb* x)
    {
        ZBigDigits result(x, x + n_);
        std::fill(t_.begin(), t_.begin() + 2 * n_, Limb(0));
        std::copy(x, x + n_, t_.begin());
        Reduce(result.data());
        return result;
    }

    // x mod N, n digits.
    ZBigDigits Residue(Mag x)
    {
        ZBigDigits e(n_);
        Enter(e.data(), x);
        return Leave(e.data());
    }

    // r := a + b and r := a - b modulo N, for a and b below N.
    void Add(Limb* r, const Limb* a, const Limb* b)
    {
        const Limb carry = AddN(r, a, b, n_);
        SubtractIfNotBelow(r, r, carry, mod_.data(), t_.data(), n_);
    }

    void Sub(Limb* r, const Limb* a, const Limb* b)
    {
        const Limb borrow = SubN(r, a, b, n_);
        AddMasked(r, r, mod_.data(), CtBarrier(Limb(0) - borrow), n_);
    }

    // 2^e mod N for a secret modulus, in constant time, for e near 2 * 64n: R^2 mod N = 2^(128n) mod N doubled
    // or halved once for each bit that e is above or below 128n.
    ZBigDigits PowerOfTwo(std::size_t e)
    {
        ZBigDigits x = r2_;
        for (std::size_t i = 2 * kLimbBits * n_; i < e; ++i) Add(x.data(), x.data(), x.data());
        for (std::size_t i = e; i < 2 * kLimbBits * n_; ++i) {
            // x / 2 mod N: x + N when x is odd (N is), then halved.
            const Limb carry = AddMasked(x.data(), x.data(), mod_.data(), Limb(0) - (x[0] & 1), n_);
            for (std::size_t j = 0; j + 1 < n_; ++j) x[j] = (x[j] >> 1) | (x[j + 1] << 63);
            x[n_ - 1] = (x[n_ - 1] >> 1) | (carry << 63);
        }
        return x;
    }

private:
    // R^2 mod N for a secret modulus: 2^(bits - 1) < N doubled up to R mod N, which is the Montgomery form of 1,
    // then squared and doubled up to the form of 2^(64n), which is R^2 mod N.
    void SecretR2()
    {
        Limb* y = r2_.data();
        const std::size_t top = bits_ - 1, e = kLimbBits * n_;
        y[top / kLimbBits] = Limb(1) << (top % kLimbBits);
        for (std::size_t i = top; i < e; ++i) Add(y, y, y);
        for (std::size_t k = std::bit_width(e); k-- > 0;) {
            Sqr(y, y);
            if ((e >> k) & 1) Add(y, y, y);
        }
    }

    // r := t / R mod N for t < N * R in t[0..2n). Column k adds m[j] * N[k - j] to t[k]; the digit m[k] that
    // clears column k (k < n) takes the place of t[k], which is no longer needed.
    void Reduce(Limb* r)
    {
#ifdef VUQ_BIGINT_ADX
        if constexpr (Adx) return ZAdxProducts<1, Size>::Reduce({Product(r, nullptr, nullptr)}, n_);
#endif
        const std::size_t n = n_;
        const Limb* mod = mod_.data();
        Limb* t = t_.data();
        Limb c0 = 0, c1 = 0, c2 = 0;
        for (std::size_t k = 0; k < n; ++k) {
            AddDigit(c0, c1, c2, t[k]);
            for (std::size_t j = 0; j < k; ++j) MulAdd(c0, c1, c2, t[j], mod[k - j]);
            t[k] = c0 * n0_;
            MulAdd(c0, c1, c2, t[k], mod[0]);  // clears c0
            NextColumn(c0, c1, c2);
        }
        for (std::size_t k = n; k < 2 * n; ++k) {
            AddDigit(c0, c1, c2, t[k]);
            for (std::size_t j = k - n + 1; j < n; ++j) MulAdd(c0, c1, c2, t[j], mod[k - j]);
            r[k - n] = NextColumn(c0, c1, c2);
        }
        // r + c0 * R < 2N: subtract N once when that is not below N.
        SubtractIfNotBelow(r, r, c0, mod, t, n_);
    }

    Size n_;
    ZBigDigits mod_;
    Limb n0_;
    ZBigDigits r2_, t_, c_;
    std::size_t bits_ = 0;
};

}  // namespace bigint
