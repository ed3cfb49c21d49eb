#include "core/BigInt.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <utility>
#include <type_traits>

#include "core/ConstantTime.h"
#include "core/Errors.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

using Limb = std::uint64_t;
using DLimb = unsigned __int128;
constexpr std::size_t kLimbBits = 64;

// Loop bounds are either run-time sizes or compile-time constants (std::integral_constant), so that one
// kernel serves every size and the common RSA sizes get fully unrolled copies.
template <std::size_t N>
using Fixed = std::integral_constant<std::size_t, N>;

// ---- Magnitudes --------------------------------------------------------------------------------------------

// A read-only view of a magnitude without leading zero digits (an empty number reads as zero).
struct Mag {
    const Limb* p;
    std::size_t n;  // 0 for zero
};

Mag MagOf(const Limb* p, std::size_t n)
{
    while (n > 0 && p[n - 1] == 0) --n;
    return {p, n};
}

Mag MagOf(const ZBigDigits& d) { return MagOf(d.data(), d.size()); }

Mag MagOf(const ZBigInt& x) { return MagOf(x.Digits); }

void Trim(ZBigDigits& d)
{
    while (d.size() > 1 && d.back() == 0) d.pop_back();
    if (d.empty()) d.push_back(0);
}

// Stores a magnitude and sign into r, normalised (zero is positive).
void Assign(ZBigInt& r, ZBigDigits&& digits, bool positive)
{
    Trim(digits);
    r.Digits = std::move(digits);
    r.Positive = positive || (r.Digits.size() == 1 && r.Digits[0] == 0);
}

ZBigDigits Digits(Mag a)
{
    if (a.n == 0) return ZBigDigits{0};
    return ZBigDigits(a.p, a.p + a.n);
}

int MagCompare(Mag a, Mag b)
{
    if (a.n != b.n) return a.n < b.n ? -1 : 1;
    for (std::size_t i = a.n; i-- > 0;)
        if (a.p[i] != b.p[i]) return a.p[i] < b.p[i] ? -1 : 1;
    return 0;
}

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

// r[0..n) += a[0..n) * b; returns the carry out of the top digit.
template <class Size>
Limb AddMulRow(Limb* r, const Limb* a, Size n, Limb b)
{
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DLimb p = DLimb(a[i]) * b + r[i] + carry;
        r[i] = Limb(p);
        carry = Limb(p >> 64);
    }
    return carry;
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

ZBigDigits MagAdd(Mag a, Mag b)
{
    if (a.n < b.n) std::swap(a, b);
    ZBigDigits r(a.n + 1);
    Limb carry = AddN(r.data(), a.p, b.p, b.n);
    for (std::size_t i = b.n; i < a.n; ++i) {
        DLimb s = DLimb(a.p[i]) + carry;
        r[i] = Limb(s);
        carry = Limb(s >> 64);
    }
    r[a.n] = carry;
    return r;
}

// |a| - |b| for |a| >= |b|.
ZBigDigits MagSub(Mag a, Mag b)
{
    ZBigDigits r(std::max<std::size_t>(a.n, 1));
    Limb borrow = SubN(r.data(), a.p, b.p, b.n);
    for (std::size_t i = b.n; i < a.n; ++i) {
        DLimb d = DLimb(a.p[i]) - borrow;
        r[i] = Limb(d);
        borrow = Limb(d >> 64) & 1;
    }
    return r;
}

ZBigDigits MagMul(Mag a, Mag b)
{
    if (a.n == 0 || b.n == 0) return ZBigDigits{0};
    ZBigDigits r(a.n + b.n);
    if (a.p == b.p && a.n == b.n)
        SqrInto(r.data(), a.p, a.n);
    else
        MulInto(r.data(), a.p, a.n, b.p, b.n);
    return r;
}

// a := a div w in place (a normalised afterwards); returns a mod w.
Limb DivideByLimb(ZBigDigits& a, Limb w)
{
    DLimb rem = 0;
    for (std::size_t i = a.size(); i-- > 0;) {
        DLimb cur = (rem << 64) | a[i];
        a[i] = Limb(cur / w);
        rem = cur % w;
    }
    Trim(a);
    return Limb(rem);
}

// q := u div v and r := u mod v for v not zero (Knuth's algorithm D on 64-bit digits). Either output may be
// null when it is not wanted.
void MagDivMod(Mag u, Mag v, ZBigDigits* q, ZBigDigits* r)
{
    if (v.n == 0) throw EInvalidOperation("division by zero");
    if (MagCompare(u, v) < 0) {
        if (q) *q = ZBigDigits{0};
        if (r) *r = Digits(u);
        return;
    }
    if (v.n == 1) {
        ZBigDigits quotient = Digits(u);
        Limb rem = DivideByLimb(quotient, v.p[0]);
        if (q) *q = std::move(quotient);
        if (r) *r = ZBigDigits{rem};
        return;
    }
    // Normalise so that the divisor's top digit has its top bit set.
    const std::size_t n = v.n, m = u.n - v.n;
    const int s = __builtin_clzll(v.p[n - 1]);
    ZBigDigits vn(n), un(u.n + 1);
    for (std::size_t i = n; i-- > 0;)
        vn[i] = (v.p[i] << s) | (s && i > 0 ? v.p[i - 1] >> (64 - s) : 0);
    un[u.n] = s ? u.p[u.n - 1] >> (64 - s) : 0;
    for (std::size_t i = u.n; i-- > 0;)
        un[i] = (u.p[i] << s) | (s && i > 0 ? u.p[i - 1] >> (64 - s) : 0);

    ZBigDigits quotient(m + 1);
    const Limb vTop = vn[n - 1], vNext = vn[n - 2];
    for (std::size_t j = m + 1; j-- > 0;) {
        // Estimate the quotient digit from the top two digits, then correct it with the third.
        DLimb num = (DLimb(un[j + n]) << 64) | un[j + n - 1];
        DLimb qhat = num / vTop, rhat = num % vTop;
        if (qhat >> 64) {
            qhat = ~Limb(0);
            rhat = num - qhat * vTop;
        }
        while (!(rhat >> 64) && qhat * vNext > ((rhat << 64) | un[j + n - 2])) {
            --qhat;
            rhat += vTop;
        }
        // un[j..j+n] -= qhat * vn
        Limb borrow = 0, carry = 0;
        for (std::size_t i = 0; i < n; ++i) {
            DLimb p = DLimb(Limb(qhat)) * vn[i] + carry;
            carry = Limb(p >> 64);
            DLimb d = DLimb(un[i + j]) - Limb(p) - borrow;
            un[i + j] = Limb(d);
            borrow = Limb(d >> 64) & 1;
        }
        DLimb d = DLimb(un[j + n]) - carry - borrow;
        un[j + n] = Limb(d);
        if (Limb(d >> 64) & 1) {  // the estimate was one too large: add the divisor back
            --qhat;
            un[j + n] += AddN(un.data() + j, un.data() + j, vn.data(), n);
        }
        quotient[j] = Limb(qhat);
    }
    if (q) *q = std::move(quotient);
    if (r) {
        ZBigDigits rem(n);
        for (std::size_t i = 0; i < n; ++i)
            rem[i] = (un[i] >> s) | (s ? un[i + 1] << (64 - s) : 0);
        Trim(rem);
        *r = std::move(rem);
    }
}

ZBigDigits MagMod(Mag a, Mag m)
{
    ZBigDigits r;
    MagDivMod(a, m, nullptr, &r);
    return r;
}

std::size_t BitLength(Mag a)
{
    return a.n == 0 ? 0 : a.n * kLimbBits - __builtin_clzll(a.p[a.n - 1]);
}

bool TestBit(Mag a, std::size_t i)
{
    return i / kLimbBits < a.n && (a.p[i / kLimbBits] >> (i % kLimbBits)) & 1;
}

// The 64 bits of x[0..n) from bit pos on (bits above the top read as zero).
Limb BitsAt(const Limb* x, std::size_t n, std::size_t pos)
{
    const std::size_t w = pos / kLimbBits, s = pos % kLimbBits;
    Limb v = w < n ? x[w] >> s : 0;
    if (s && w + 1 < n) v |= x[w + 1] << (kLimbBits - s);
    return v;
}

// ---- Constant-time helpers ---------------------------------------------------------------------------------
//
// The routines that handle a private key's numbers branch and index memory only on sizes, never on digits:
// selections are masks of all ones or all zeros (see core/ConstantTime.h).

// The digits of x as stored, leading zero digits included: finding the top nonzero digit would branch on them.
Mag SecretMag(const ZBigInt& x) { return {x.Digits.data(), x.Digits.size()}; }

// BitLength without a branch on the digits.
std::size_t CtBitLength(Mag a)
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
Limb CtAllZeroMask(const Limb* x, std::size_t n)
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
Limb NegativeInverse(Limb x)
{
    Limb inv = x;
    for (int i = 0; i < 5; ++i) inv *= 2 - x * inv;
    return Limb(0) - inv;
}

// ---- Products on MULX and ADX -----------------------------------------------------------------------------

#if defined(__x86_64__) && defined(__GNUC__)
#define VUQ_BIGINT_ADX 1
#define VUQ_ADX_TARGET __attribute__((target("adx,bmi2")))
using AdxWord = unsigned long long;  // the intrinsics' digit type

// t[0..4) += x[0..4) * y + c; returns the digit above (the sum is below 2^320, so it fits). Two carry chains
// run through the block side by side, the lows of the products on the carry flag (ADCX) and the highs on the
// overflow flag (ADOX), so that no addition waits for the one before it in the other chain. Written out in
// assembly since GCC turns two such chains of _addcarryx_u64 into one, saving and restoring the carry between
// its additions.
inline __attribute__((always_inline)) Limb AddMulBlockAdx(Limb* t, const Limb* x, Limb y, Limb c)
{
    Limb zero, lo, h0, h1;
    __asm__(
        "xorl %k[zero], %k[zero]\n\t"  // clears both flags
        "mulx (%[x]), %[lo], %[h0]\n\t"
        "adcx (%[t]), %[lo]\n\t"
        "adox %[c], %[lo]\n\t"
        "movq %[lo], (%[t])\n\t"
        "mulx 8(%[x]), %[lo], %[h1]\n\t"
        "adcx 8(%[t]), %[lo]\n\t"
        "adox %[h0], %[lo]\n\t"
        "movq %[lo], 8(%[t])\n\t"
        "mulx 16(%[x]), %[lo], %[h0]\n\t"
        "adcx 16(%[t]), %[lo]\n\t"
        "adox %[h1], %[lo]\n\t"
        "movq %[lo], 16(%[t])\n\t"
        "mulx 24(%[x]), %[lo], %[h1]\n\t"
        "adcx 24(%[t]), %[lo]\n\t"
        "adox %[h0], %[lo]\n\t"
        "movq %[lo], 24(%[t])\n\t"
        "adcx %[zero], %[h1]\n\t"
        "adox %[zero], %[h1]"
        : [zero] "=&r"(zero), [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1), "+m"(*reinterpret_cast<Limb(*)[4]>(t))
        : [t] "r"(t), [x] "r"(x), "d"(y), [c] "r"(c), "m"(*reinterpret_cast<const Limb(*)[4]>(x))
        : "cc");
    return h1;
}

// t[0..n) += x[0..n) * y; returns the digit above (the sum is below 2^(64(n+1)), so it fits): blocks of four
// digits on MULX and ADX, the rest in 128-bit arithmetic.
template <class Size>
VUQ_ADX_TARGET inline __attribute__((always_inline)) Limb AddMulRowAdx(Limb* t, const Limb* x, Size size, Limb y)
{
    const std::size_t n = size;
    Limb carry = 0;
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) carry = AddMulBlockAdx(t + j, x + j, y, carry);
    for (; j < n; ++j) {
        const DLimb p = DLimb(x[j]) * y + t[j] + carry;
        t[j] = Limb(p);
        carry = Limb(p >> 64);
    }
    return carry;
}

// t[k] += x + carry for the two-digit sum at t[k], t[k + 1]: the step that lays a row's top digit down.
VUQ_ADX_TARGET inline __attribute__((always_inline)) unsigned char AddDigitAdx(Limb* t, Limb x, unsigned char carry)
{
    return _addcarryx_u64(carry, *t, x, reinterpret_cast<AdxWord*>(t));
}

// SubtractIfNotBelow in one borrow chain that the compiler keeps in the flags.
template <class Size>
VUQ_ADX_TARGET inline __attribute__((always_inline)) void SubtractIfNotBelowAdx(Limb* r, const Limb* x, Limb carry,
                                                                               const Limb* mod, Limb* t, Size size)
{
    const std::size_t n = size;
    unsigned char borrow = 0;
    for (std::size_t i = 0; i < n; ++i) borrow = _subborrow_u64(borrow, x[i], mod[i], reinterpret_cast<AdxWord*>(t + i));
    KeepIfBelow(r, x, t, borrow, carry, size);
}

// One Montgomery product of a group that runs side by side: the operands and result, the modulus and -N^-1
// mod 2^64, and the product's scratch space. Products in one group have moduli of one digit count; the loops
// below take a step of each in turn, so that each product fills the other's waits on a multiplication.
struct ZAdxProduct {
    Limb* r;
    const Limb* a;
    const Limb* b;
    const Limb* mod;
    Limb n0;
    Limb* t;
};

// r := a * b / R mod N for a, b below N, with the reduction fused into the multiplication (operand scanning: row
// i adds b[i] * a, then the multiple of N that clears its lowest digit; the rows move up the 2n + 2 digits of t
// instead of the sum moving down). r may be a or b.
template <std::size_t Count, class Size>
VUQ_ADX_TARGET void MontMulAdx(const std::array<ZAdxProduct, Count>& products, Size size)
{
    const std::size_t n = size;
    for (const ZAdxProduct& p : products) std::fill(p.t, p.t + 2 * n + 2, Limb(0));
    for (std::size_t i = 0; i < n; ++i) {
        for (const ZAdxProduct& p : products) {
            Limb* ti = p.t + i;  // ti[n] holds the carry of the row before
            // The factor that clears the lowest digit, from that digit alone, so that the second row need not
            // wait for the first.
            const Limb m = (ti[0] + p.a[0] * p.b[i]) * p.n0;
            ti[n + 1] = AddDigitAdx(ti + n, AddMulRowAdx(ti, p.a, size, p.b[i]), 0);
            ti[n + 1] += AddDigitAdx(ti + n, AddMulRowAdx(ti, p.mod, size, m), 0);
        }
    }
    // t[n..2n] < 2N: subtract N once when that is not below N.
    for (const ZAdxProduct& p : products) SubtractIfNotBelowAdx(p.r, p.t + n, p.t[2 * n], p.mod, p.t, size);
}

// r := t / R mod N for t < N * R in t[0..2n): row i adds the multiple of N that clears t[i]. The carry out of a
// row's top digit waits in `pending` for the next row.
template <std::size_t Count, class Size>
VUQ_ADX_TARGET void MontReduceAdx(const std::array<ZAdxProduct, Count>& products, Size size)
{
    const std::size_t n = size;
    std::array<unsigned char, Count> pending{};
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < Count; ++k) {
            Limb* t = products[k].t;
            const Limb top = AddMulRowAdx(t + i, products[k].mod, size, t[i] * products[k].n0);
            const unsigned char carry = AddDigitAdx(t + i + n, top, 0);
            pending[k] = carry + AddDigitAdx(t + i + n, pending[k], 0);
        }
    }
    for (std::size_t k = 0; k < Count; ++k) {
        const ZAdxProduct& p = products[k];
        SubtractIfNotBelowAdx(p.r, p.t + n, pending[k], p.mod, p.t, size);
    }
}

// r := a * a / R mod N: t[0..2n) := a * a, then reduced. The cross products a[i] * a[j] (i < j) are added once,
// row by row, doubled by a shift, then the squares of the digits are added in one carry chain. t holds 4n + 2
// digits.
template <std::size_t Count, class Size>
VUQ_ADX_TARGET void MontSqrAdx(const std::array<ZAdxProduct, Count>& products, Size size)
{
    const std::size_t n = size;
    for (const ZAdxProduct& p : products) std::fill(p.t, p.t + 2 * n, Limb(0));
    for (std::size_t i = 0; i + 1 < n; ++i)
        for (const ZAdxProduct& p : products)
            p.t[i + n] = AddMulRowAdx(p.t + 2 * i + 1, p.a + i + 1, n - i - 1, p.a[i]);
    for (const ZAdxProduct& p : products) {
        Limb* t = p.t;
        Limb* lo = t + 2 * n + 2;
        Limb* hi = lo + n;
        for (std::size_t i = 2 * n; i-- > 1;) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
        t[0] <<= 1;
        for (std::size_t i = 0; i < n; ++i) lo[i] = _mulx_u64(p.a[i], p.a[i], reinterpret_cast<AdxWord*>(hi + i));
        unsigned char carry = 0;
        for (std::size_t i = 0; i < n; ++i) {
            carry = AddDigitAdx(t + 2 * i, lo[i], carry);
            carry = AddDigitAdx(t + 2 * i + 1, hi[i], carry);
        }
    }
    MontReduceAdx(products, size);
}
#endif

// ---- Montgomery arithmetic ---------------------------------------------------------------------------------


// Every Montgomery kernel below offers the same operations to the exponentiation: Words() digits per
// element, Enter (x := base * R mod N), Mul and Sqr (products divided by R modulo N) and Leave (the element
// as an ordinary number in [0, N)). Elements may be the same array as an operand of Mul and Sqr. None of them
// branches or indexes memory on the digits of an element or of the modulus.

// Montgomery multiplication on 64-bit digits (R = 2^(64n)): the product is formed in full, then reduced column
// by column (product scanning), so that the running sum stays in registers. The scratch space is laid out
// once, in the constructor, so nothing is allocated on the way.
//
// A public modulus gets R^2 mod N by division. A secret one (a prime factor of a key) gets it in constant time
// from its bit length, which is public: 2^(bits - 1) doubled up to R mod N, then squared and doubled up to
// R^2 mod N in Montgomery form.
//
// With Adx the products run on MULX and ADX (see MontMulAdx), for processors that have them.
template <class Size, bool Adx = false>
class ZMontgomery {
public:
    ZMontgomery(Mag modulus, Size n, bool secret = false)
        : n_(n), mod_(modulus.p, modulus.p + modulus.n), n0_(NegativeInverse(modulus.p[0])), r2_(n_, 0),
          t_(4 * n_ + 2, 0), c_(n_, 0)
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
        if constexpr (Adx) return MontMulAdx(std::array{Product(r, a, b)}, n_);
#endif
        MulInto(t_.data(), a, n_, b, n_);
        Reduce(r);
    }

    void Sqr(Limb* r, const Limb* a)
    {
#ifdef VUQ_BIGINT_ADX
        if constexpr (Adx) return MontSqrAdx(std::array{Product(r, a, a)}, n_);
#endif
        SqrInto(t_.data(), a, n_);
        Reduce(r);
    }

#ifdef VUQ_BIGINT_ADX
    // The product r := a * b / R on this kernel, to run side by side with others (MontMulAdx).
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
        if constexpr (Adx) return MontReduceAdx(std::array{Product(r, nullptr, nullptr)}, n_);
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

#if defined(__x86_64__) && defined(__GNUC__)
#define VUQ_BIGINT_IFMA 1
// GCC 12 warns about the intrinsics' own placeholder (undefined) operands.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// Montgomery multiplication with the AVX-512 integer fused multiply-add unit (IFMA), where the processor has
// one: elements are d digits of 52 bits in V vectors of eight 64-bit lanes, R = 2^(52d) > 4N. Each step adds
// b[i] * a and m * N to the lanes (low and high halves of the 104-bit products), where m clears the lowest
// digit, then moves the lanes down by one digit; the lanes gather carries and are normalised once at the end.
// Results stay below 2N for operands below 2N ("almost" Montgomery), so only Leave reduces fully.
constexpr Limb kDigit52 = (Limb(1) << 52) - 1;

// The 52-bit digits of x: out[j] = bits 52j .. 52j + 51.
void ToDigits52(Mag x, Limb* out, std::size_t count)
{
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t bit = 52 * j, limb = bit / 64, shift = bit % 64;
        Limb v = limb < x.n ? x.p[limb] >> shift : 0;
        if (shift > 12 && limb + 1 < x.n) v |= x.p[limb + 1] << (64 - shift);
        out[j] = v & kDigit52;
    }
}

ZBigDigits FromDigits52(const Limb* digits, std::size_t count, std::size_t limbs)
{
    ZBigDigits x(limbs + 1, 0);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t bit = 52 * j, limb = bit / 64, shift = bit % 64;
        x[limb] |= digits[j] << shift;
        if (shift > 12) x[limb + 1] |= digits[j] >> (64 - shift);
    }
    return x;
}

#define VUQ_IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

// One almost-Montgomery product r := a * b / R (mod N) in progress. Two of them can run side by side in one
// loop, so that each fills the other's waits on the vector unit.
template <int V, bool Chained = false>
struct ZIfmaProduct {
    __m512i x[V], av[V], nv[V];
    const Limb* b;
    // The lowest two digits of a and N and the factor -N^-1 mod 2^52, each times 2^12: the low 64 bits of a
    // product with one of them are the low 52 bits of the plain product times 2^12, and its high 64 bits the
    // plain product's bits from 52 on, so that no mask and no double shift are needed.
    Limb a0, a1, n0, n1, k0;

    // The modulus (in 52-bit digits) and -N^-1 mod 2^52, for any number of products in a row.
    VUQ_IFMA_TARGET inline __attribute__((always_inline)) void Load(const Limb* mod, Limb k)
    {
        for (int v = 0; v < V; ++v) nv[v] = _mm512_loadu_si512(mod + 8 * v);
        n0 = mod[0] << 12, n1 = mod[1] << 12, k0 = k << 12;
    }

    VUQ_IFMA_TARGET inline __attribute__((always_inline)) void Start(const Limb* a, const Limb* bb)
    {
        for (int v = 0; v < V; ++v) {
            x[v] = _mm512_setzero_si512();
            av[v] = _mm512_loadu_si512(a + 8 * v);
        }
        b = bb, a0 = a[0] << 12, a1 = a[1] << 12;
    }

    // The lowest lane is also followed in scalar arithmetic, so that each step's m waits only for scalar
    // products, not for the vector unit: s is lane 0 at the start of the step, 0 at the start of the product.
    // It is the caller's variable rather than a member, so that it stays in a register.
    VUQ_IFMA_TARGET inline __attribute__((always_inline)) void Step(std::size_t i, Limb& s)
    {
        const __m512i zero = _mm512_setzero_si512();
        const Limb bi = b[i];
        const DLimb ab = DLimb(a0) * bi;
        const Limb x0 = s + (Limb(ab) >> 12);
        const Limb m = (x0 * k0) >> 12;
        const DLimb nm = DLimb(n0) * m;
        const Limb carry = (x0 + (Limb(nm) >> 12)) >> 52;  // the cleared lowest digit's carry
        const Limb lane1 = Limb(_mm_extract_epi64(_mm512_castsi512_si128(x[0]), 1));
        s = lane1 + ((a1 * bi) >> 12) + ((n1 * m) >> 12) + Limb(ab >> 64) + Limb(nm >> 64) + carry;

        const __m512i bv = _mm512_set1_epi64(static_cast<long long>(bi));
        const __m512i mv = _mm512_set1_epi64(static_cast<long long>(m));
        if (Chained) {
            // Fewer operations, a longer chain: for products that run side by side.
            for (int v = 0; v < V; ++v) x[v] = _mm512_madd52lo_epu64(_mm512_madd52lo_epu64(x[v], av[v], bv), nv[v], mv);
            for (int v = 0; v < V; ++v) {
                const __m512i above = v + 1 < V ? x[v + 1] : zero;
                x[v] = _mm512_alignr_epi64(above, x[v], 1);
            }
            for (int v = 0; v < V; ++v) x[v] = _mm512_madd52hi_epu64(_mm512_madd52hi_epu64(x[v], av[v], bv), nv[v], mv);
            return;
        }
        // The step's products are summed apart from x, so that x itself waits only for additions.
        __m512i high[V];
        for (int v = 0; v < V; ++v) {
            const __m512i low = _mm512_madd52lo_epu64(_mm512_madd52lo_epu64(zero, av[v], bv), nv[v], mv);
            high[v] = _mm512_madd52hi_epu64(_mm512_madd52hi_epu64(zero, av[v], bv), nv[v], mv);
            x[v] = _mm512_add_epi64(x[v], low);
        }
        for (int v = 0; v < V; ++v) {
            const __m512i above = v + 1 < V ? x[v + 1] : zero;
            x[v] = _mm512_add_epi64(_mm512_alignr_epi64(above, x[v], 1), high[v]);
        }
    }

    // Normalises the lanes into 52-bit digits. Lane 0 becomes s: the steps leave the carry of each cleared
    // digit out of the vector, since only the scalar copy reads the lowest lane before now. Each lane keeps its
    // low 52 bits and passes the rest up one lane, which leaves at most a one-bit carry per lane; those carries
    // then ripple through the lanes that hold all ones, worked out for all lanes at once by one addition on lane
    // masks.
    VUQ_IFMA_TARGET inline __attribute__((always_inline)) void Finish(Limb* r, Limb s)
    {
        static_assert(V <= 8, "the lane masks of all vectors fit one 64-bit word");
        x[0] = _mm512_mask_set1_epi64(x[0], 1, static_cast<long long>(s));
        const __m512i digit = _mm512_set1_epi64(static_cast<long long>(kDigit52));
        __m512i below = _mm512_setzero_si512();
        Limb generate = 0, propagate = 0;
        for (int v = 0; v < V; ++v) {
            const __m512i high = _mm512_srli_epi64(x[v], 52);
            x[v] = _mm512_add_epi64(_mm512_and_si512(x[v], digit), _mm512_alignr_epi64(high, below, 7));
            below = high;
            generate |= Limb(_mm512_cmpgt_epu64_mask(x[v], digit)) << (8 * v);
            propagate |= Limb(_mm512_cmpeq_epu64_mask(x[v], digit)) << (8 * v);
        }
        const Limb carries = ((generate << 1) + propagate) ^ propagate;
        const __m512i one = _mm512_set1_epi64(1);
        for (int v = 0; v < V; ++v) {
            const __m512i sum = _mm512_mask_add_epi64(x[v], __mmask8(carries >> (8 * v)), x[v], one);
            _mm512_storeu_si512(r + 8 * v, _mm512_and_si512(sum, digit));
        }
    }
};

template <int V>
VUQ_IFMA_TARGET void AmmIfma(Limb* r, const Limb* a, const Limb* b, const Limb* mod, Limb k0, std::size_t d)
{
    ZIfmaProduct<V> p;
    p.Load(mod, k0);
    p.Start(a, b);
    Limb s = 0;
    for (std::size_t i = 0; i < d; ++i) p.Step(i, s);
    p.Finish(r, s);
}

// out := element `index` of a table of `count` elements of V vectors, reading every element and masking it,
// as SelectEntry does, a vector at a time.
template <int V>
VUQ_IFMA_TARGET void SelectIfma(Limb* out, const Limb* table, std::size_t count, Limb index)
{
    __m512i acc[V];
    for (int v = 0; v < V; ++v) acc[v] = _mm512_setzero_si512();
    for (std::size_t e = 0; e < count; ++e) {
        const __m512i mask = _mm512_set1_epi64(static_cast<long long>(CtZeroMask(Limb(e) ^ index)));
        for (int v = 0; v < V; ++v)
            acc[v] = _mm512_or_si512(acc[v], _mm512_and_si512(mask, _mm512_loadu_si512(table + (e * V + v) * 8)));
    }
    for (int v = 0; v < V; ++v) _mm512_storeu_si512(out + 8 * v, acc[v]);
}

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

    void Mul(Limb* r, const Limb* a, const Limb* b) const { AmmIfma<V>(r, a, b, mod_.data(), k0_, d_); }
    void Sqr(Limb* r, const Limb* a) const { AmmIfma<V>(r, a, a, mod_.data(), k0_, d_); }
    void Select(Limb* out, const Limb* table, std::size_t count, Limb index) const
    {
        SelectIfma<V>(out, table, count, index);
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
        : d_(Digits(bits)), limbs_(modulus.n), mod_(8 * V, 0), r2_(8 * V, 0), one_(8 * V, 0),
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

// Two products side by side: r1 := a1 * b1 / R under k1 and r2 := a2 * b2 / R under k2 (moduli of the same digit
// count), interleaved in one loop so that each fills the other's waits on the vector unit.
template <int V>
VUQ_IFMA_TARGET void IfmaPairProduct(const ZMontgomeryIfma<V>& k1, Limb* r1, const Limb* a1, const Limb* b1,
                                     const ZMontgomeryIfma<V>& k2, Limb* r2, const Limb* a2, const Limb* b2)
{
    ZIfmaProduct<V, true> p, q;
    p.Load(k1.Modulus(), k1.Factor());
    q.Load(k2.Modulus(), k2.Factor());
    p.Start(a1, b1);
    q.Start(a2, b2);
    Limb sp = 0, sq = 0;
    for (std::size_t i = 0, d = k1.DigitCount(); i < d; ++i) {
        p.Step(i, sp);
        q.Step(i, sq);
    }
    p.Finish(r1, sp);
    q.Finish(r2, sq);
}
#pragma GCC diagnostic pop
#endif

// Window width of the sliding-window exponentiation for an exponent of the given bit count.
int WindowBits(std::size_t bits)
{
    return bits > 671 ? 6 : bits > 239 ? 5 : bits > 79 ? 4 : bits > 23 ? 3 : bits > 6 ? 2 : 1;
}

// A left-to-right sliding-window exponentiation over the odd powers as steps on numbered elements: element 0
// holds the base on entry, and each step sets element r to a * b (a square when a and b are the same element).
struct ZPowerStep {
    std::uint8_t r, a, b;
};

// The element count of the exponentiation for exp > 0: the odd powers base^1, base^3, ... (2^(w-1) of
// them), the accumulator and the square of the base.
std::size_t PowerElements(Mag exp) { return (std::size_t(1) << (WindowBits(BitLength(exp)) - 1)) + 2; }

// Hands the steps of the exponentiation for exp > 0 to emit one by one; returns the element that holds the
// result.
template <class Emit>
std::size_t SlidingWindowSteps(Mag exp, Emit&& emit)
{
    const std::size_t bits = BitLength(exp);
    const int w = WindowBits(bits);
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

std::atomic<ZBigKernel> gFastestKernel{ZBigKernel::Vector};
std::atomic<bool> gAssumeAdx{false};

bool KernelAllowed(ZBigKernel kernel) { return gFastestKernel.load(std::memory_order_relaxed) <= kernel; }

// Calls f with the digit count of a portable kernel: a constant for the sizes that get unrolled copies.
template <class F>
decltype(auto) WithPortableSize(std::size_t n, F&& f)
{
    switch (n) {
        case 4: return f(Fixed<4>());
        case 8: return f(Fixed<8>());
        case 16: return f(Fixed<16>());
        case 32: return f(Fixed<32>());
        default: return f(n);
    }
}

// Calls f with the digit count of a scalar kernel (as WithPortableSize) and whether it runs on MULX and ADX
// (std::true_type or std::false_type), so that ZMontgomery<decltype(n), decltype(adx)::value> is the kernel.
template <class F>
decltype(auto) WithScalarKernel(std::size_t n, F&& f)
{
    return WithPortableSize(n, [&](auto size) {
#ifdef VUQ_BIGINT_ADX
        static const bool adx = [] {
            unsigned a = 0, b = 0, c = 0, d = 0;
            return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_ADX) && (b & bit_BMI2);
        }();
        if ((adx || gAssumeAdx.load(std::memory_order_relaxed)) && KernelAllowed(ZBigKernel::Adx))
            return f(size, std::true_type());
#endif
        return f(size, std::false_type());
    });
}

#ifdef VUQ_BIGINT_IFMA
bool VectorUnitInUse()
{
    static const bool ifma = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
    return ifma && KernelAllowed(ZBigKernel::Vector);
}

// Whether the vector kernel serves a modulus of these digits and bit length (from four 64-bit digits up to 64
// digits of 52 bits).
bool IfmaServes(Mag mod, std::size_t bits) { return mod.n >= 4 && ZMontgomeryIfma<1>::Digits(bits) <= 64; }

// Calls f with the vector count V of the vector kernel for a modulus of this bit length, as a constant.
template <class F>
decltype(auto) WithIfmaVectors(std::size_t bits, F&& f)
{
    switch ((ZMontgomeryIfma<1>::Digits(bits) + 7) / 8) {
        case 1: return f(std::integral_constant<int, 1>());
        case 2: return f(std::integral_constant<int, 2>());
        case 3: return f(std::integral_constant<int, 3>());
        case 4: return f(std::integral_constant<int, 4>());
        case 5: return f(std::integral_constant<int, 5>());
        case 6: return f(std::integral_constant<int, 6>());
        case 7: return f(std::integral_constant<int, 7>());
        default: return f(std::integral_constant<int, 8>());
    }
}
#endif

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

// ---- Constant-time exponentiation --------------------------------------------------------------------------

// A secret modulus: its digits up to the top nonzero one and its bit length, which is public (the sizes of a
// key's numbers are), and whether it is odd (every modulus of a sound key is).
struct ZSecretModulus {
    Mag mod;
    std::size_t bits;
    bool odd;
};

ZSecretModulus SecretModulus(const ZBigInt& m)
{
    const Mag all = SecretMag(m);
    const std::size_t bits = CtPublicValue(CtBitLength(all));
    const Mag mod{all.p, (bits + kLimbBits - 1) / kLimbBits};
    return {mod, bits, bits > 0 && CtPublicValue(mod.p[0] & 1) != 0};
}

// Raises for what BigPowerMod raises for: a modulus below 2 and an exponent below zero.
ZSecretModulus CheckedSecretModulus(const ZBigInt& m, const ZBigInt& exp)
{
    const ZSecretModulus mod = SecretModulus(m);
    if (!m.Positive || mod.bits < 2) throw EInvalidOperation("modulus below 2");
    const Mag e = SecretMag(exp);
    if (!exp.Positive && !CtPublicValue(CtAllZeroMask(e.p, e.n))) throw EInvalidOperation("negative exponent");
    return mod;
}

// The exponent's digits, zero-padded to `limbs` digits (at least one).
ZBigDigits PaddedExponent(const ZBigInt& exp, std::size_t limbs)
{
    ZBigDigits e(std::max<std::size_t>(1, limbs), 0);
    std::copy(exp.Digits.begin(), exp.Digits.begin() + std::min(limbs, exp.Digits.size()), e.begin());
    return e;
}

// Window width of the fixed-window exponentiation for an exponent of the given bit count.
int FixedWindowBits(std::size_t bits) { return bits >= 768 ? 5 : bits >= 128 ? 4 : 3; }

// base^exp mod N in `Lanes` exponentiations that run in step, one per kernel (all of one type), for exponents of
// one digit count. Each lane holds the table of powers base^0 .. base^(2^w - 1), its accumulator and the entry
// selected for a window; mul(r, a, b) forms r[l] := a[l] * b[l] for every lane l (a square where a[l] is
// b[l]). Every window of w exponent bits costs w squarings, a selection that reads the whole table and one
// product, whatever the bits are. The bases are below N; the results come back in [0, N), n digits each.
template <std::size_t Lanes, class Kernel, class MulAll>
std::array<ZBigDigits, Lanes> FixedWindowPowers(const std::array<Kernel*, Lanes>& kernels, MulAll&& mul,
                                               const std::array<ZBigDigits, Lanes>& bases,
                                               const std::array<const ZBigDigits*, Lanes>& exps)
{
    const std::size_t n = kernels[0]->Words(), limbs = exps[0]->size(), bits = kLimbBits * limbs;
    const int w = FixedWindowBits(bits);
    const std::size_t entries = std::size_t(1) << w, acc = entries, selected = entries + 1;
    std::array<ZBigDigits, Lanes> work;
    const Limb one = 1;
    for (std::size_t l = 0; l < Lanes; ++l) {
        work[l].assign((entries + 2) * n, 0);
        kernels[l]->Enter(work[l].data(), {&one, 1});
        kernels[l]->Enter(work[l].data() + n, {bases[l].data(), bases[l].size()});
    }
    std::array<Limb*, Lanes> r;
    std::array<const Limb*, Lanes> a, b;
    auto product = [&](std::size_t into, std::size_t x, std::size_t y) {
        for (std::size_t l = 0; l < Lanes; ++l) {
            r[l] = work[l].data() + into * n;
            a[l] = work[l].data() + x * n;
            b[l] = work[l].data() + y * n;
        }
        mul(r, a, b);
    };
    auto select = [&](std::size_t into, std::size_t window) {
        for (std::size_t l = 0; l < Lanes; ++l) {
            const Limb index = BitsAt(exps[l]->data(), limbs, window * w) & (entries - 1);
            kernels[l]->Select(work[l].data() + into * n, work[l].data(), entries, index);
        }
    };
    for (std::size_t e = 2; e < entries; ++e) product(e, e - 1, 1);
    const std::size_t windows = (bits + w - 1) / w;
    select(acc, windows - 1);
    for (std::size_t k = windows - 1; k-- > 0;) {
        for (int j = 0; j < w; ++j) product(acc, acc, acc);
        select(selected, k);
        product(acc, acc, selected);
    }
    std::array<ZBigDigits, Lanes> results;
    for (std::size_t l = 0; l < Lanes; ++l) results[l] = kernels[l]->Leave(work[l].data() + acc * n);
    return results;
}

// The products of a single lane.
template <class Kernel>
auto SingleLane(Kernel& k)
{
    return [&k](const std::array<Limb*, 1>& r, const std::array<const Limb*, 1>& a, const std::array<const Limb*, 1>& b) {
        if (a[0] == b[0])
            k.Sqr(r[0], a[0]);
        else
            k.Mul(r[0], a[0], b[0]);
    };
}

// A base as the constant-time power takes it: base mod N (or its negative, for a negative base) in n digits,
// and `zero` := all ones when that is 0, since the power is then 0 for exp = 0 as well.
template <class Portable>
ZBigDigits SecretBase(Portable& k, const ZBigInt& base, Limb& zero)
{
    ZBigDigits b = k.Residue(SecretMag(base));
    if (!base.Positive) {
        const ZBigDigits none(b.size(), 0);
        k.Sub(b.data(), none.data(), b.data());
    }
    zero = CtAllZeroMask(b.data(), b.size());
    return b;
}

// x := 0 where `zero` is all ones.
void ClearIf(ZBigDigits& x, Limb zero)
{
    for (Limb& digit : x) digit &= ~zero;
}

// base^exp mod N on kernel k in constant time, the base reduced by the portable kernel of the same modulus.
template <class Kernel, class Portable>
ZBigDigits SecretPowerWith(Kernel& k, Portable& portable, const ZBigInt& base, const ZBigDigits& exp)
{
    Limb zero = 0;
    ZBigDigits r = FixedWindowPowers<1>(std::array{&k}, SingleLane(k), {SecretBase(portable, base, zero)}, {&exp})[0];
    ClearIf(r, zero);
    return r;
}

// base^exp mod m in constant time (m's digits), for an odd m above 2.
ZBigDigits SecretPower(const ZBigInt& base, const ZBigDigits& exp, const ZSecretModulus& m)
{
#ifdef VUQ_BIGINT_IFMA
    if (VectorUnitInUse() && IfmaServes(m.mod, m.bits)) {
        return WithIfmaVectors(m.bits, [&](auto v) {
            ZMontgomery<std::size_t> portable(m.mod, m.mod.n, true);
            ZMontgomeryIfma<decltype(v)::value> k(m.mod, portable);
            return SecretPowerWith(k, portable, base, exp);
        });
    }
#endif
    return WithScalarKernel(m.mod.n, [&](auto n, auto adx) {
        ZMontgomery<decltype(n), decltype(adx)::value> k(m.mod, n, true);
        return SecretPowerWith(k, k, base, exp);
    });
}

// Garner's recombination in constant time, on a scalar kernel of p: xq + q ((xp - xq) qInverse mod p), the
// number below p q that is xp mod p and xq mod q.
template <class Kernel>
ZBigDigits Garner(Kernel& kp, const ZBigDigits& xp, const ZBigDigits& xq, Mag q, const ZBigInt& qInverse)
{
    // h := (xp - xq) qInverse mod p, in Montgomery form on the way.
    const std::size_t np = kp.Words();
    ZBigDigits x(np), y(np);
    kp.Enter(x.data(), {xp.data(), xp.size()});
    kp.Enter(y.data(), {xq.data(), xq.size()});
    kp.Sub(x.data(), x.data(), y.data());
    kp.Enter(y.data(), SecretMag(qInverse));
    kp.Mul(x.data(), x.data(), y.data());
    const ZBigDigits h = kp.Leave(x.data());
    ZBigDigits result(np + q.n, 0);
    MulInto(result.data(), q.p, q.n, h.data(), np);
    Limb carry = AddN(result.data(), result.data(), xq.data(), q.n);
    for (std::size_t i = q.n; i < np + q.n; ++i) {
        const DLimb s = DLimb(result[i]) + carry;
        result[i] = Limb(s);
        carry = Limb(s >> 64);
    }
    return result;
}

// The two powers of the Chinese-remainder form side by side, on kernels kp and kq whose products runs in pairs,
// then Garner's recombination; the bases are reduced and the results recombined on the scalar kernels of p and
// q (which may be kp and kq themselves).
template <class Kernel, class Scalar, class Products>
ZBigDigits SideBySideCrt(Kernel& kp, Kernel& kq, Scalar& scalarP, Scalar& scalarQ, Products&& products,
                         const ZBigInt& base, const ZBigDigits& dp, const ZBigDigits& dq, Mag q,
                         const ZBigInt& qInverse)
{
    Limb zeroP = 0, zeroQ = 0;
    auto x = FixedWindowPowers<2>(std::array{&kp, &kq}, products,
                                  {SecretBase(scalarP, base, zeroP), SecretBase(scalarQ, base, zeroQ)}, {&dp, &dq});
    ClearIf(x[0], zeroP);
    ClearIf(x[1], zeroQ);
    return Garner(scalarP, x[0], x[1], q, qInverse);
}

// The Chinese-remainder power in constant time for odd p and q above 2 (exponents of one digit count): the two
// powers side by side where both factors have one digit count (on the vector unit, or on MULX and ADX), one
// after the other otherwise; then Garner's recombination.
ZBigDigits SecretCrt(const ZBigInt& base, const ZBigDigits& dp, const ZSecretModulus& p, const ZBigDigits& dq,
                     const ZSecretModulus& q, const ZBigInt& qInverse)
{
#ifdef VUQ_BIGINT_IFMA
    if (VectorUnitInUse() && IfmaServes(p.mod, p.bits) && IfmaServes(q.mod, q.bits) &&
        ZMontgomeryIfma<1>::Digits(p.bits) == ZMontgomeryIfma<1>::Digits(q.bits)) {
        return WithIfmaVectors(p.bits, [&](auto v) {
            constexpr int V = decltype(v)::value;
            ZMontgomery<std::size_t> portableP(p.mod, p.mod.n, true), portableQ(q.mod, q.mod.n, true);
            ZMontgomeryIfma<V> kp(p.mod, portableP), kq(q.mod, portableQ);
            auto products = [&](const std::array<Limb*, 2>& r, const std::array<const Limb*, 2>& a,
                                const std::array<const Limb*, 2>& b) {
                IfmaPairProduct<V>(kp, r[0], a[0], b[0], kq, r[1], a[1], b[1]);
            };
            return SideBySideCrt(kp, kq, portableP, portableQ, products, base, dp, dq, q.mod, qInverse);
        });
    }
#endif
    return WithScalarKernel(p.mod.n, [&](auto n, auto adx) {
        ZMontgomery<decltype(n), decltype(adx)::value> kp(p.mod, n, true);
#ifdef VUQ_BIGINT_ADX
        if constexpr (decltype(adx)::value) {
            if (q.mod.n == p.mod.n) {
                ZMontgomery<decltype(n), true> kq(q.mod, n, true);
                auto products = [&](const std::array<Limb*, 2>& r, const std::array<const Limb*, 2>& a,
                                    const std::array<const Limb*, 2>& b) {
                    const std::array pair{kp.Product(r[0], a[0], b[0]), kq.Product(r[1], a[1], b[1])};
                    if (a[0] == b[0])
                        MontSqrAdx(pair, n);
                    else
                        MontMulAdx(pair, n);
                };
                return SideBySideCrt(kp, kq, kp, kq, products, base, dp, dq, q.mod, qInverse);
            }
        }
#endif
        const ZBigDigits xp = SecretPowerWith(kp, kp, base, dp);
        return Garner(kp, xp, SecretPower(base, dq, q), q.mod, qInverse);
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

// ---- Conversions -------------------------------------------------------------------------------------------

std::string BytesToBinaryText(const std::string& bytes)
{
    std::string text;
    text.reserve(bytes.size() * 8);
    for (unsigned char c : bytes)
        for (int bit = 7; bit >= 0; --bit) text += (c >> bit) & 1 ? '1' : '0';
    return text;
}

std::uint8_t BinaryText8ToByte(std::string_view eight)
{
    std::uint8_t value = 0;
    for (char c : eight.substr(0, 8)) value = std::uint8_t((value << 1) | (c == '1'));
    return value;
}

std::string BinaryTextToBytes(std::string_view text)
{
    std::string bytes;
    bytes.reserve((text.size() + 7) / 8);
    // The first group is the one the left padding shortens.
    std::size_t head = text.size() % 8;
    if (head) bytes += char(BinaryText8ToByte(text.substr(0, head)));
    for (std::size_t i = head; i < text.size(); i += 8) bytes += char(BinaryText8ToByte(text.substr(i, 8)));
    return bytes;
}

namespace {

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// d := d * mul + add.
void MulAddLimb(ZBigDigits& d, Limb mul, Limb add)
{
    Limb carry = add;
    for (Limb& x : d) {
        DLimb p = DLimb(x) * mul + carry;
        x = Limb(p);
        carry = Limb(p >> 64);
    }
    if (carry) d.push_back(carry);
}

}  // namespace

std::string Base64TextToBytes(std::string_view text)
{
    std::size_t fill = 0;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        fill = 2;
    else if (!text.empty() && text.back() == '=')
        fill = 1;
    std::size_t count = 0;
    for (char c : text) count += Base64Value(c) >= 0;
    const std::size_t bits = 6 * count > 2 * fill ? 6 * count - 2 * fill : 0;

    std::string bytes;
    bytes.reserve(bits / 8);
    std::uint32_t acc = 0;
    int accBits = 0;
    for (char c : text) {
        if (bytes.size() == bits / 8) break;
        int v = Base64Value(c);
        if (v < 0) continue;
        acc = (acc << 6) | std::uint32_t(v);
        accBits += 6;
        if (accBits >= 8) {
            accBits -= 8;
            bytes += char((acc >> accBits) & 0xFF);
        }
    }
    return bytes;
}

ZBigInt BigFromBinaryText(std::string_view text)
{
    ZBigDigits d(text.size() / kLimbBits + 1, 0);
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[text.size() - 1 - i] == '1') d[i / kLimbBits] |= Limb(1) << (i % kLimbBits);
    ZBigInt r;
    Assign(r, std::move(d), true);
    return r;
}

std::string BigToBinaryText(const ZBigInt& x)
{
    const Mag a = MagOf(x);
    const std::size_t bits = BitLength(a);
    if (bits == 0) return "0";
    std::string text(bits, '0');
    for (std::size_t i = 0; i < bits; ++i)
        if (TestBit(a, bits - 1 - i)) text[i] = '1';
    return text;
}

ZBigInt BigFromBytes(const std::string& bytes)
{
    ZBigDigits d(bytes.size() / 8 + 1, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        d[i / 8] |= Limb(static_cast<unsigned char>(bytes[bytes.size() - 1 - i])) << (8 * (i % 8));
    ZBigInt r;
    Assign(r, std::move(d), true);
    return r;
}

ZBigInt BigFromDecimal(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] != '-' && !IsDigit(text[i])) ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    // Nineteen digits at a time: 10^19 < 2^64.
    ZBigDigits d{0};
    Limb chunk = 0, scale = 1;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i])) throw EConvertError("not a decimal number");
        chunk = chunk * 10 + Limb(text[i] - '0');
        scale *= 10;
        if (scale == 10000000000000000000ull) {
            MulAddLimb(d, scale, chunk);
            chunk = 0;
            scale = 1;
        }
    }
    if (scale > 1) MulAddLimb(d, scale, chunk);
    ZBigInt r;
    Assign(r, std::move(d), !negative);
    return r;
}

// ---- Arithmetic --------------------------------------------------------------------------------------------

void BigRelease(ZBigInt& x)
{
    ZBigDigits().swap(x.Digits);
    x.Positive = true;
}

void BigCopy(const ZBigInt& x, ZBigInt& y) { y = x; }

int BigCompareMagnitude(const ZBigInt& a, const ZBigInt& b)
{
    int c = MagCompare(MagOf(a), MagOf(b));
    return c > 0 ? 0 : c < 0 ? 1 : 2;
}

void BigNegate(ZBigInt& x) { x.Positive = !x.Positive || x.IsZero(); }

void BigMakePositive(ZBigInt& x) { x.Positive = true; }

namespace {

// r := a + b, where b counts with the sign bPositive.
void AddSigned(const ZBigInt& a, const ZBigInt& b, bool bPositive, ZBigInt& r)
{
    const Mag x = MagOf(a), y = MagOf(b);
    const bool aPositive = a.Positive;
    if (aPositive == bPositive)
        Assign(r, MagAdd(x, y), aPositive);
    else if (MagCompare(x, y) >= 0)
        Assign(r, MagSub(x, y), aPositive);
    else
        Assign(r, MagSub(y, x), bPositive);
}

}  // namespace

void BigAdd(const ZBigInt& a, const ZBigInt& b, ZBigInt& r) { AddSigned(a, b, b.Positive, r); }

void BigSubtract(const ZBigInt& a, const ZBigInt& b, ZBigInt& r) { AddSigned(a, b, !b.Positive, r); }

void BigMultiply(const ZBigInt& a, const ZBigInt& b, ZBigInt& r)
{
    const bool positive = a.Positive == b.Positive;
    Assign(r, MagMul(MagOf(a), MagOf(b)), positive);
}

void BigSquare(const ZBigInt& a, ZBigInt& r) { Assign(r, MagMul(MagOf(a), MagOf(a)), true); }

void BigDivideByWord(ZBigInt& a, std::uint32_t w, std::uint32_t& rem)
{
    if (w == 0) throw EInvalidOperation("division by zero");
    ZBigDigits d = Digits(MagOf(a));
    rem = std::uint32_t(DivideByLimb(d, w));
    Assign(a, std::move(d), true);
}

void BigDivMod(const ZBigInt& a, const ZBigInt& b, ZBigInt& q, ZBigInt& r)
{
    const Mag x = MagOf(a), y = MagOf(b);
    ZBigDigits qd, rd;
    MagDivMod(x, y, &qd, &rd);
    if (!a.Positive && MagOf(rd).n != 0) {
        // a = -(|q| + 1) * |b| + (|b| - |r|), so that the remainder is not negative.
        const ZBigDigits one{1};
        qd = MagAdd(MagOf(qd), MagOf(one));
        rd = MagSub(y, MagOf(rd));
    }
    const bool qPositive = a.Positive == b.Positive;
    Assign(q, std::move(qd), qPositive);
    Assign(r, std::move(rd), true);
}

void BigMod(const ZBigInt& a, const ZBigInt& m, ZBigInt& r)
{
    const Mag y = MagOf(m);
    ZBigDigits rd = MagMod(MagOf(a), y);
    if (!a.Positive && MagOf(rd).n != 0) rd = MagSub(y, MagOf(rd));
    Assign(r, std::move(rd), true);
}

void BigAddMod(const ZBigInt& a, const ZBigInt& b, const ZBigInt& m, ZBigInt& r)
{
    ZBigInt sum;
    BigAdd(a, b, sum);
    BigMod(sum, m, r);
}

void BigMulMod(const ZBigInt& a, const ZBigInt& b, const ZBigInt& m, ZBigInt& r)
{
    ZBigInt product;
    BigMultiply(a, b, product);
    BigMod(product, m, r);
}

void BigLimitKernel(ZBigKernel fastest) { gFastestKernel.store(fastest, std::memory_order_relaxed); }

void BigAssumeAdx(bool assume) { gAssumeAdx.store(assume, std::memory_order_relaxed); }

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

void BigGcd(const ZBigInt& a, const ZBigInt& b, ZBigInt& g)
{
    ZBigDigits x = Digits(MagOf(a)), y = Digits(MagOf(b));
    while (MagOf(y).n != 0) {
        ZBigDigits rem = MagMod(MagOf(x), MagOf(y));
        x = std::move(y);
        y = std::move(rem);
    }
    Assign(g, std::move(x), true);
}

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

}  // namespace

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

// ---- Private-key arithmetic --------------------------------------------------------------------------------

void BigPowerModSecret(const ZBigInt& base, const ZBigInt& exp, const ZBigInt& m, ZBigInt& r)
{
    const ZSecretModulus mod = CheckedSecretModulus(m, exp);
    if (!mod.odd) {
        BigPowerMod(base, exp, m, r);
        return;
    }
    r.Digits = SecretPower(base, PaddedExponent(exp, exp.Digits.size()), mod);
    r.Positive = true;
}

void BigInverseModSecret(const ZBigInt& a, const ZBigInt& m, ZBigInt& r)
{
    const ZSecretModulus mod = SecretModulus(m);
    if (!m.Positive || mod.bits == 0) throw EInvalidOperation("modulus below 1");
    if (!mod.odd || mod.bits < 2) {
        BigInverseMod(a, m, r);
        return;
    }
    const std::size_t n = mod.mod.n;
    ZBigDigits y(a.Digits), inverse;
    if (y.size() > n) {
        ZMontgomery<std::size_t> k(mod.mod, n, true);
        y = k.Residue(SecretMag(a));
    }
    if (!OddModulusInverse({y.data(), y.size()}, mod.mod, mod.bits, inverse)) return;
    if (!a.Positive) SubN(inverse.data(), mod.mod.p, inverse.data(), n);  // -(a^-1), the inverse being nonzero
    r.Digits = std::move(inverse);
    r.Positive = true;
}

void BigPowerModCrt(const ZBigInt& base, const ZBigInt& dp, const ZBigInt& p, const ZBigInt& dq, const ZBigInt& q,
                    const ZBigInt& qInverse, ZBigInt& r)
{
    const ZSecretModulus mp = CheckedSecretModulus(p, dp), mq = CheckedSecretModulus(q, dq);
    if (!mp.odd || !mq.odd) throw EInvalidOperation("even factor");
    const std::size_t limbs = std::max(dp.Digits.size(), dq.Digits.size());
    r.Digits = SecretCrt(base, PaddedExponent(dp, limbs), mp, PaddedExponent(dq, limbs), mq, qInverse);
    r.Positive = true;
}

bool BigIsProduct(const ZBigInt& n, const ZBigInt& p, const ZBigInt& q)
{
    const Mag a = SecretMag(p), b = SecretMag(q), c = MagOf(n);
    if (a.n == 0 || b.n == 0) return c.n == 0;
    ZBigDigits product(a.n + b.n);
    MulInto(product.data(), a.p, a.n, b.p, b.n);
    Limb difference = 0;
    for (std::size_t i = 0; i < std::max(product.size(), c.n); ++i)
        difference |= (i < product.size() ? product[i] : 0) ^ (i < c.n ? c.p[i] : 0);
    return CtPublicValue(CtZeroMask(difference)) != 0;
}
