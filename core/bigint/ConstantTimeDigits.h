// The loops over digits that the routines for a private key's numbers share: they branch and index memory
// on sizes only, never on digits; selections are masks of all ones or all zeros (see core/ConstantTime.h).
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/ConstantTime.h"
#include "core/bigint/Magnitude.h"

namespace bigint {

// The digits of x as stored, leading zero digits included: finding the top nonzero digit would branch on them.
inline Mag SecretMag(const ZBigInt& x) { return {x.Digits.data(), x.Digits.size()}; }

// BitLength without a branch on the digits.
inline std::size_t CtBitLength(Mag a)
{
    Limb bits = 0;
    for (std::size_t i = 0; i < a.n; ++i) {
        const Limb nonzero = ~CtZeroMask(a.p[i]);
        const Limb here = Limb((i + 1) * kLimbBits - __builtin_clzll(a.p[i] | 1));
        bits = (here & nonzero) | (bits & ~nonzero);
    }
    return std::size_t(bits);
}

// All ones when x[0..n) is zero, else zero.
inline Limb CtAllZeroMask(const Limb* x, std::size_t n)
{
    Limb any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= x[i];
    return CtZeroMask(any);
}

// r[0..n) := x + (y & mask); returns the carry out.
template <class Size>
Limb AddMasked(Limb* r, const Limb* x, const Limb* y, Limb mask, Size n)
{
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const DLimb s = DLimb(x[i]) + (y[i] & mask) + carry;
        r[i] = Limb(s);
        carry = Limb(s >> 64);
    }
    return carry;
}

// out[0..n) := entry `index` of the table of `count` entries of n digits. Every entry is read and masked, so
// that neither a branch nor an address depends on the index; eight digits at a time, summed in registers.
template <class Size>
void SelectEntry(Limb* out, const Limb* table, std::size_t count, Size n, Limb index)
{
    constexpr std::size_t kBlock = 8;
    for (std::size_t i = 0; i < n; i += kBlock) {
        const std::size_t width = std::min<std::size_t>(kBlock, n - i);
        Limb acc[kBlock] = {};
        for (std::size_t e = 0; e < count; ++e) {
            const Limb mask = CtZeroMask(Limb(e) ^ index);
            const Limb* entry = table + e * n + i;
            for (std::size_t j = 0; j < width; ++j) acc[j] |= entry[j] & mask;
        }
        std::copy(acc, acc + width, out + i);
    }
}

// r[0..n) := x when carry:x was below N, else difference, where difference = x - N with the given borrow out.
template <class Size>
inline __attribute__((always_inline)) void KeepIfBelow(Limb* r, const Limb* x, const Limb* difference, Limb borrow,
                                                       Limb carry, Size n)
{
    const Limb keep = CtBarrier(Limb(0) - (borrow & ~carry & 1));  // all ones: carry:x was below N
    for (std::size_t i = 0; i < n; ++i) r[i] = (x[i] & keep) | (difference[i] & ~keep);
}

// r[0..n) := carry:x - N when that is not below zero, else x, for carry:x < 2N (carry 0 or 1). t holds n digits
// of scratch; r may be x.
template <class Size>
void SubtractIfNotBelow(Limb* r, const Limb* x, Limb carry, const Limb* mod, Limb* t, Size n)
{
    KeepIfBelow(r, x, t, SubN(t, x, mod, n), carry, n);
}

// -x^-1 mod 2^64 for odd x, by Newton's iteration (each step doubles the correct low bits; x is its own
// inverse to 3 bits).
inline Limb NegativeInverse(Limb x)
{
    Limb inv = x;
    for (int i = 0; i < 5; ++i) inv *= 2 - x * inv;
    return Limb(0) - inv;
}

}  // namespace bigint
