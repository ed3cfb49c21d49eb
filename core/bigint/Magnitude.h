// The magnitudes of big integers as the routines of core/bigint/ share them: 64-bit digits, least
// significant first, and the loops over them that every kernel builds on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/BigInt.h"

namespace bigint {

using Limb = std::uint64_t;
using DLimb = unsigned __int128;
constexpr std::size_t kLimbBits = 64;

// Loop bounds are either run-time sizes or compile-time constants (std::integral_constant), so that one
// kernel serves every size and the common RSA sizes get fully unrolled copies.
template <std::size_t N>
using Fixed = std::integral_constant<std::size_t, N>;

// A read-only view of a magnitude without leading zero digits (an empty number reads as zero).
struct Mag {
    const Limb* p;
    std::size_t n;  // 0 for zero
};

inline Mag MagOf(const Limb* p, std::size_t n)
{
    while (n > 0 && p[n - 1] == 0) --n;
    return {p, n};
}

inline Mag MagOf(const ZBigDigits& d) { return MagOf(d.data(), d.size()); }

inline Mag MagOf(const ZBigInt& x) { return MagOf(x.Digits); }

// Drops leading zero digits, keeping at least one.
void Trim(ZBigDigits& d);
// Stores a magnitude and sign into r, normalised (zero is positive).
void Assign(ZBigInt& r, ZBigDigits&& digits, bool positive);
// The digits of a, at least one.
ZBigDigits Digits(Mag a);
// -1, 0 or 1 as a is below, equal to or above b.
int MagCompare(Mag a, Mag b);

// r[0..n) := a + b + carry; returns the carry out.
template <class Size>
Limb AddN(Limb* r, const Limb* a, const Limb* b, Size n, Limb carry = 0)
{
    for (std::size_t i = 0; i < n; ++i) {
        DLimb s = DLimb(a[i]) + b[i] + carry;
        r[i] = Limb(s);
        carry = Limb(s >> 64);
    }
    return carry;
}

// r[0..n) := a - b; returns the borrow out.
template <class Size>
Limb SubN(Limb* r, const Limb* a, const Limb* b, Size n)
{
    Limb borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DLimb d = DLimb(a[i]) - b[i] - borrow;
        r[i] = Limb(d);
        borrow = Limb(d >> 64) & 1;
    }
    return borrow;
}

// c2:c1:c0 += a * b: the step of product scanning, which sums a column of double-digit products (and the
// carry of the columns before it) in three digits that stay in registers.
inline __attribute__((always_inline)) void MulAdd(Limb& c0, Limb& c1, Limb& c2, Limb a, Limb b)
{
    const DLimb p = DLimb(a) * b;
    const DLimb s = ((DLimb(c1) << 64) | c0) + p;
    c2 += s < p;
    c0 = Limb(s);
    c1 = Limb(s >> 64);
}

// c2:c1:c0 += x.
inline __attribute__((always_inline)) void AddDigit(Limb& c0, Limb& c1, Limb& c2, Limb x)
{
    const DLimb s = ((DLimb(c1) << 64) | c0) + x;
    c2 += s < x;
    c0 = Limb(s);
    c1 = Limb(s >> 64);
}

// Moves the accumulator on to the next column and returns the finished digit.
inline __attribute__((always_inline)) Limb NextColumn(Limb& c0, Limb& c1, Limb& c2)
{
    const Limb digit = c0;
    c0 = c1, c1 = c2, c2 = 0;
    return digit;
}

// t[0..an+bn) := a * b, column by column.
template <class SizeA, class SizeB>
void MulInto(Limb* t, const Limb* a, SizeA aSize, const Limb* b, SizeB bSize)
{
    const std::size_t an = aSize, bn = bSize;
    Limb c0 = 0, c1 = 0, c2 = 0;
    for (std::size_t k = 0; k + 1 < an + bn; ++k) {
        const std::size_t end = std::min(k + 1, an);
        for (std::size_t j = k < bn ? 0 : k - bn + 1; j < end; ++j) MulAdd(c0, c1, c2, a[j], b[k - j]);
        t[k] = NextColumn(c0, c1, c2);
    }
    t[an + bn - 1] = c0;
}

// t[0..2n) := a * a: each cross product once, column by column, then doubled, then the squares of the
// digits added.
template <class Size>
void SqrInto(Limb* t, const Limb* a, Size size)
{
    const std::size_t n = size;
    Limb c0 = 0, c1 = 0, c2 = 0;
    t[0] = 0;
    for (std::size_t k = 1; k + 1 < 2 * n; ++k) {
        for (std::size_t j = k < n ? 0 : k - n + 1; j < k - j; ++j) MulAdd(c0, c1, c2, a[j], a[k - j]);
        t[k] = NextColumn(c0, c1, c2);
    }
    t[2 * n - 1] = c0;
    Limb top = 0;
    for (std::size_t i = 0; i < 2 * n; ++i) {
        const Limb next = t[i] >> 63;
        t[i] = (t[i] << 1) | top;
        top = next;
    }
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const DLimb sq = DLimb(a[i]) * a[i];
        const DLimb lo = DLimb(t[2 * i]) + Limb(sq) + carry;
        t[2 * i] = Limb(lo);
        const DLimb hi = DLimb(t[2 * i + 1]) + Limb(sq >> 64) + Limb(lo >> 64);
        t[2 * i + 1] = Limb(hi);
        carry = Limb(hi >> 64);
    }
}

ZBigDigits MagAdd(Mag a, Mag b);
// |a| - |b| for |a| >= |b|.
ZBigDigits MagSub(Mag a, Mag b);
ZBigDigits MagMul(Mag a, Mag b);
// a := a div w in place (a normalised afterwards); returns a mod w.
Limb DivideByLimb(ZBigDigits& a, Limb w);
// q := u div v and r := u mod v for v not zero (Knuth's algorithm D on 64-bit digits). Either output may be
// null when it is not wanted.
void MagDivMod(Mag u, Mag v, ZBigDigits* q, ZBigDigits* r);
ZBigDigits MagMod(Mag a, Mag m);

inline std::size_t BitLength(Mag a) { return a.n == 0 ? 0 : a.n * kLimbBits - __builtin_clzll(a.p[a.n - 1]); }

inline bool TestBit(Mag a, std::size_t i) { return i / kLimbBits < a.n && (a.p[i / kLimbBits] >> (i % kLimbBits)) & 1; }

// The 64 bits of x[0..n) from bit pos on (bits above the top read as zero).
inline Limb BitsAt(const Limb* x, std::size_t n, std::size_t pos)
{
    const std::size_t w = pos / kLimbBits, s = pos % kLimbBits;
    Limb v = w < n ? x[w] >> s : 0;
    if (s && w + 1 < n) v |= x[w + 1] << (kLimbBits - s);
    return v;
}

}  // namespace bigint
