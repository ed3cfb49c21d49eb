// The Montgomery kernel on the AVX-512 integer fused multiply-add unit (IFMA), for processors that have one.
// Only core/bigint/MontgomeryIfma.cpp is built for these instructions, function by function, so that nothing
// else the processor may lack leaves it.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/bigint/ConstantTimeDigits.h"
#include "core/bigint/Magnitude.h"
#include "core/bigint/Montgomery.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define VUQ_BIGINT_IFMA 1
#define VUQ_IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

namespace bigint {

// Montgomery multiplication with the AVX-512 integer fused multiply-add unit (IFMA), where the processor has
// one: elements are d digits of 52 bits in V vectors of eight 64-bit lanes, R = 2^(52d) > 4N. Each step adds
// b[i] * a and m * N to the lanes (low and high halves of the 104-bit products), where m clears the lowest
// digit, then moves the lanes down by one digit; the lanes gather carries and are normalised once at the end.
// Results stay below 2N for operands below 2N ("almost" Montgomery), so only Leave reduces fully.
constexpr Limb kDigit52 = (Limb(1) << 52) - 1;

// The 52-bit digits of x: out[j] = bits 52j .. 52j + 51.
void ToDigits52(Mag x, Limb* out, std::size_t count);
// The number of `count` 52-bit digits, in limbs + 1 digits of 64 bits.
ZBigDigits FromDigits52(const Limb* digits, std::size_t count, std::size_t limbs);

template <int V>
class ZMontgomeryIfma;

// The products on the vector unit for elements of V vectors (V from 1 to 8).
template <int V>
struct ZIfmaProducts {
    // r := a * b / R (mod N), below 2N for operands below 2N, on d digits of the modulus mod (in 52-bit
    // digits) with k0 = -N^-1 mod 2^52.
    VUQ_IFMA_TARGET static void Mul(Limb* r, const Limb* a, const Limb* b, const Limb* mod, Limb k0, std::size_t d);
    // out := element `index` of a table of `count` elements of V vectors, reading every element and masking
    // it, as SelectEntry does, a vector at a time.
    VUQ_IFMA_TARGET static void Select(Limb* out, const Limb* table, std::size_t count, Limb index);
    // Two products side by side: r1 := a1 * b1 / R under k1 and r2 := a2 * b2 / R under k2 (moduli of the same
    // digit count), interleaved in one loop so that each fills the other's waits on the vector unit.
    VUQ_IFMA_TARGET static void Pair(const ZMontgomeryIfma<V>& k1, Limb* r1, const Limb* a1, const Limb* b1,
                                     const ZMontgomeryIfma<V>& k2, Limb* r2, const Limb* a2, const Limb* b2);
};

template <int V>
class ZMontgomeryIfma {
public:
    // For a public modulus: R^2 mod N by division.
    explicit ZMontgomeryIfma(Mag modulus) : ZMontgomeryIfma(modulus, BitLength(modulus))
    {
        ZBigDigits r2(104 * d_ / 64 + 1, 0);
        r2[104 * d_ / 64] = Limb(1) << (104 * d_ % 64);
        const ZBigDigits r2Mod = MagMod({r2.data(), r2.size()}, modulus);
        ToDigits52(MagOf(r2Mod), r2_.data(), d_);
    }

    // For a secret modulus: R^2 mod N = 2^(104d) mod N in constant time from the portable kernel of the same
    // modulus.
    ZMontgomeryIfma(Mag modulus, ZMontgomery<std::size_t>& portable) : ZMontgomeryIfma(modulus, portable.Bits())
    {
        const ZBigDigits r2 = portable.PowerOfTwo(104 * d_);
        ToDigits52({r2.data(), r2.size()}, r2_.data(), d_);
    }

    std::size_t Words() const { return 8 * V; }

    // x := base * R for a base below N.
    void Enter(Limb* x, Mag base)
    {
        ToDigits52(base, x, 8 * V);
        Mul(x, x, r2_.data());
    }

    void Mul(Limb* r, const Limb* a, const Limb* b) const { ZIfmaProducts<V>::Mul(r, a, b, mod_.data(), k0_, d_); }
    void Sqr(Limb* r, const Limb* a) const { ZIfmaProducts<V>::Mul(r, a, a, mod_.data(), k0_, d_); }
    void Select(Limb* out, const Limb* table, std::size_t count, Limb index) const
    {
        ZIfmaProducts<V>::Select(out, table, count, index);
    }

    const Limb* Modulus() const { return mod_.data(); }  // in 52-bit digits
    Limb Factor() const { return k0_; }                  // -N^-1 mod 2^52
    std::size_t DigitCount() const { return d_; }

    // The digit count for a modulus of the given bit length.
    static std::size_t Digits(std::size_t bits) { return (bits + 2 + 51) / 52; }

    ZBigDigits Leave(const Limb* x)
    {
        ZBigDigits digits(8 * V);
        Mul(digits.data(), x, one_.data());  // at most N
        ZBigDigits result = FromDigits52(digits.data(), d_, limbs_);
        // Subtract N once when the result reached it; digits (8V of them, more than limbs + 1) is the scratch.
        SubtractIfNotBelow(result.data(), result.data(), 0, modLimbs_.data(), digits.data(), limbs_ + 1);
        result.resize(limbs_);  // the top digit is zero now
        return result;
    }

private:
    ZMontgomeryIfma(Mag modulus, std::size_t bits)
        : d_(Digits(bits)),
          limbs_(modulus.n),
          mod_(8 * V, 0),
          r2_(8 * V, 0),
          one_(8 * V, 0),
          modLimbs_(modulus.n + 1, 0)
    {
        k0_ = NegativeInverse(modulus.p[0]) & kDigit52;
        ToDigits52(modulus, mod_.data(), d_);
        one_[0] = 1;
        std::copy(modulus.p, modulus.p + modulus.n, modLimbs_.begin());
    }

    std::size_t d_, limbs_;
    ZBigDigits mod_, r2_, one_, modLimbs_;
    Limb k0_ = 0;
};

}  // namespace bigint

#endif
