#include "core/BigInt.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <type_traits>

#include "core/Errors.h"

#if defined(__x86_64__) && defined(__GNUC__)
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

// -x^-1 mod 2^64 for odd x, by Newton's iteration (each step doubles the correct low bits; x is its own
// inverse to 3 bits).
Limb NegativeInverse(Limb x)
{
    Limb inv = x;
    for (int i = 0; i < 5; ++i) inv *= 2 - x * inv;
    return Limb(0) - inv;
}

// ---- Montgomery arithmetic ---------------------------------------------------------------------------------


// Every Montgomery kernel below offers the same operations to the exponentiation: Words() digits per
// element, Enter (x := base * R mod N), Mul and Sqr (products divided by R modulo N) and Leave (the element
// as an ordinary number in [0, N)). Elements may be the same array as an operand of Mul and Sqr.

// Montgomery multiplication on 64-bit digits (R = 2^(64n)): the product is formed in full, then reduced column
// by column (product scanning), so that the running sum stays in registers. The scratch space is laid out
// once, in the constructor, so nothing is allocated on the way.
template <class Size>
class ZMontgomery {
public:
    ZMontgomery(Mag modulus, Size n)
        : n_(n), mod_(modulus.p, modulus.p + modulus.n), n0_(NegativeInverse(modulus.p[0])), t_(2 * n_, 0)
    {
        ZBigDigits r2(2 * modulus.n + 1, 0);
        r2[2 * modulus.n] = 1;
        r2_ = MagMod({r2.data(), r2.size()}, modulus);
        r2_.resize(n_, 0);
    }

    std::size_t Words() const { return n_; }

    void Enter(Limb* x, Mag base)
    {
        std::fill(x, x + n_, Limb(0));
        std::copy(base.p, base.p + base.n, x);
        Mul(x, x, r2_.data());
    }

    void Mul(Limb* r, const Limb* a, const Limb* b)
    {
        MulInto(t_.data(), a, n_, b, n_);
        Reduce(r);
    }

    void Sqr(Limb* r, const Limb* a)
    {
        SqrInto(t_.data(), a, n_);
        Reduce(r);
    }

    ZBigDigits Leave(const Limb* x)
    {
        ZBigDigits result(x, x + n_);
        std::fill(t_.begin(), t_.end(), Limb(0));
        std::copy(x, x + n_, t_.begin());
        Reduce(result.data());
        return result;
    }

private:
    // r := t / R mod N for t < N * R in t[0..2n). Column k adds m[j] * N[k - j] to t[k]; the digit m[k] that
    // clears column k (k < n) takes the place of t[k], which is no longer needed.
    void Reduce(Limb* r)
    {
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
        const Limb borrow = SubN(t, r, mod, n);
        const Limb keep = Limb(0) - Limb(borrow != c0);  // all ones: the subtraction went below zero
        for (std::size_t i = 0; i < n; ++i) r[i] = (r[i] & keep) | (t[i] & ~keep);
    }

    Size n_;
    ZBigDigits mod_;
    Limb n0_;
    ZBigDigits r2_, t_;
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

template <int V>
class ZMontgomeryIfma {
public:
    explicit ZMontgomeryIfma(Mag modulus)
        : d_(Digits(modulus)), limbs_(modulus.n), mod_(8 * V, 0), r2_(8 * V, 0), one_(8 * V, 0),
          modLimbs_(modulus.p, modulus.p + modulus.n)
    {
        k0_ = NegativeInverse(modulus.p[0]) & kDigit52;
        ToDigits52(modulus, mod_.data(), d_);
        ZBigDigits r2(104 * d_ / 64 + 1, 0);
        r2[104 * d_ / 64] = Limb(1) << (104 * d_ % 64);
        const ZBigDigits r2Mod = MagMod({r2.data(), r2.size()}, modulus);
        ToDigits52(MagOf(r2Mod), r2_.data(), d_);
        one_[0] = 1;
    }


    std::size_t Words() const { return 8 * V; }

    void Enter(Limb* x, Mag base)
    {
        ToDigits52(base, x, 8 * V);
        Mul(x, x, r2_.data());
    }

    void Mul(Limb* r, const Limb* a, const Limb* b) { AmmIfma<V>(r, a, b, mod_.data(), k0_, d_); }
    void Sqr(Limb* r, const Limb* a) { AmmIfma<V>(r, a, a, mod_.data(), k0_, d_); }

    const Limb* Modulus() const { return mod_.data(); }  // in 52-bit digits
    Limb Factor() const { return k0_; }                  // -N^-1 mod 2^52
    std::size_t DigitCount() const { return d_; }

    static std::size_t Digits(Mag modulus) { return (BitLength(modulus) + 2 + 51) / 52; }

    ZBigDigits Leave(const Limb* x)
    {
        ZBigDigits digits(8 * V);
        Mul(digits.data(), x, one_.data());  // at most N
        ZBigDigits result = FromDigits52(digits.data(), d_, limbs_);
        result.resize(limbs_ + 1, 0);
        const Mag m = MagOf(modLimbs_);
        if (MagCompare(MagOf(result), m) >= 0) SubN(result.data(), result.data(), m.p, m.n);
        return result;
    }

private:
    std::size_t d_, limbs_;
    ZBigDigits mod_, r2_, one_, modLimbs_;
    Limb k0_ = 0;
};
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

// The steps listed in advance, so that two exponentiations can run their products side by side even where
// their windows fall differently. The steps spell out the exponent, so their memory is wiped like a key's.
struct ZPowerSchedule {
    std::vector<ZPowerStep, ZWipingAllocator<ZPowerStep>> steps;
    std::size_t elements = 0, result = 0;
};

ZPowerSchedule SlidingWindowSchedule(Mag exp)
{
    ZPowerSchedule schedule;
    schedule.elements = PowerElements(exp);
    schedule.result = SlidingWindowSteps(exp, [&](ZPowerStep step) { schedule.steps.push_back(step); });
    return schedule;
}

template <class Size>
ZBigDigits PortablePower(Mag base, Mag exp, Mag mod, Size n)
{
    ZMontgomery<Size> mont(mod, n);
    return MontgomeryPower(mont, base, exp);
}

std::atomic<bool> gVectorUnitAllowed{true};

#ifdef VUQ_BIGINT_IFMA
template <int V>
ZBigDigits IfmaPower(Mag base, Mag exp, Mag mod)
{
    ZMontgomeryIfma<V> mont(mod);
    return MontgomeryPower(mont, base, exp);
}

// The first `count` steps of two schedules side by side, on the elements at w1 under k1 and at w2 under k2, in
// one loop that holds both moduli in registers: two products of the same digit count run interleaved, so that
// each fills the other's waits on the vector unit.
template <int V>
VUQ_IFMA_TARGET void IfmaPairSteps(const ZMontgomeryIfma<V>& k1, const ZPowerStep* s1, Limb* w1,
                                   const ZMontgomeryIfma<V>& k2, const ZPowerStep* s2, Limb* w2, std::size_t count)
{
    const std::size_t n = 8 * V, d = k1.DigitCount();
    ZIfmaProduct<V, true> p, q;
    p.Load(k1.Modulus(), k1.Factor());
    q.Load(k2.Modulus(), k2.Factor());
    for (std::size_t c = 0; c < count; ++c) {
        const ZPowerStep x = s1[c], y = s2[c];
        p.Start(w1 + x.a * n, w1 + x.b * n);
        q.Start(w2 + y.a * n, w2 + y.b * n);
        Limb sp = 0, sq = 0;
        for (std::size_t i = 0; i < d; ++i) {
            p.Step(i, sp);
            q.Step(i, sq);
        }
        p.Finish(w1 + x.r * n, sp);
        q.Finish(w2 + y.r * n, sq);
    }
}

// base1^exp1 mod N1 and base2^exp2 mod N2 (moduli of the same digit count): the steps of the two schedules
// run side by side, and those of the longer one that are left over alone.
template <int V>
void IfmaPowerPair(Mag base1, Mag exp1, Mag mod1, Mag base2, Mag exp2, Mag mod2, ZBigDigits& r1, ZBigDigits& r2)
{
    ZMontgomeryIfma<V> k1(mod1), k2(mod2);
    const ZPowerSchedule s1 = SlidingWindowSchedule(exp1), s2 = SlidingWindowSchedule(exp2);
    const std::size_t n = k1.Words();
    ZBigDigits work1(s1.elements * n, 0), work2(s2.elements * n, 0);
    Limb* w1 = work1.data();
    Limb* w2 = work2.data();
    k1.Enter(w1, base1);
    k2.Enter(w2, base2);
    const std::size_t both = std::min(s1.steps.size(), s2.steps.size());
    IfmaPairSteps<V>(k1, s1.steps.data(), w1, k2, s2.steps.data(), w2, both);
    for (std::size_t i = both; i < s1.steps.size(); ++i) RunStep(k1, w1, n, s1.steps[i]);
    for (std::size_t i = both; i < s2.steps.size(); ++i) RunStep(k2, w2, n, s2.steps[i]);
    r1 = k1.Leave(w1 + s1.result * n);
    r2 = k2.Leave(w2 + s2.result * n);
}

bool VectorUnitInUse()
{
    static const bool ifma = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
    return ifma && gVectorUnitAllowed.load(std::memory_order_relaxed);
}

// Whether the vector kernel serves this modulus (from four 64-bit digits up to 64 digits of 52 bits).
bool IfmaServes(Mag mod) { return mod.n >= 4 && ZMontgomeryIfma<1>::Digits(mod) <= 64; }
#endif

ZBigDigits MontgomeryPower(Mag base, Mag exp, Mag mod)
{
#ifdef VUQ_BIGINT_IFMA
    if (VectorUnitInUse() && IfmaServes(mod)) {
        switch ((ZMontgomeryIfma<1>::Digits(mod) + 7) / 8) {
            case 1: return IfmaPower<1>(base, exp, mod);
            case 2: return IfmaPower<2>(base, exp, mod);
            case 3: return IfmaPower<3>(base, exp, mod);
            case 4: return IfmaPower<4>(base, exp, mod);
            case 5: return IfmaPower<5>(base, exp, mod);
            case 6: return IfmaPower<6>(base, exp, mod);
            case 7: return IfmaPower<7>(base, exp, mod);
            default: return IfmaPower<8>(base, exp, mod);
        }
    }
#endif
    switch (mod.n) {
        case 4: return PortablePower(base, exp, mod, Fixed<4>());
        case 8: return PortablePower(base, exp, mod, Fixed<8>());
        case 16: return PortablePower(base, exp, mod, Fixed<16>());
        case 32: return PortablePower(base, exp, mod, Fixed<32>());
        default: return PortablePower(base, exp, mod, mod.n);
    }
}

// Both powers at once where the vector kernel can interleave them (odd moduli of the same digit count);
// false otherwise.
bool MontgomeryPowerPair(Mag base1, Mag exp1, Mag mod1, Mag base2, Mag exp2, Mag mod2, ZBigDigits& r1,
                         ZBigDigits& r2)
{
#ifdef VUQ_BIGINT_IFMA
    if (!VectorUnitInUse() || !IfmaServes(mod1) || !IfmaServes(mod2) || !(mod1.p[0] & mod2.p[0] & 1)) return false;
    const std::size_t d = ZMontgomeryIfma<1>::Digits(mod1);
    if (d != ZMontgomeryIfma<1>::Digits(mod2)) return false;
    switch ((d + 7) / 8) {
        case 1: IfmaPowerPair<1>(base1, exp1, mod1, base2, exp2, mod2, r1, r2); break;
        case 2: IfmaPowerPair<2>(base1, exp1, mod1, base2, exp2, mod2, r1, r2); break;
        case 3: IfmaPowerPair<3>(base1, exp1, mod1, base2, exp2, mod2, r1, r2); break;
        case 4: IfmaPowerPair<4>(base1, exp1, mod1, base2, exp2, mod2, r1, r2); break;
        case 5: IfmaPowerPair<5>(base1, exp1, mod1, base2, exp2, mod2, r1, r2); break;
        case 6: IfmaPowerPair<6>(base1, exp1, mod1, base2, exp2, mod2, r1, r2); break;
        case 7: IfmaPowerPair<7>(base1, exp1, mod1, base2, exp2, mod2, r1, r2); break;
        default: IfmaPowerPair<8>(base1, exp1, mod1, base2, exp2, mod2, r1, r2); break;
    }
    return true;
#else
    return false;
#endif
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

void BigAllowVectorUnit(bool allow) { gVectorUnitAllowed.store(allow, std::memory_order_relaxed); }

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

void BigPowerModPair(const ZBigInt& base, const ZBigInt& exp1, const ZBigInt& m1, const ZBigInt& exp2,
                     const ZBigInt& m2, ZBigInt& r1, ZBigInt& r2)
{
    // The interleaved form serves the general case of two odd moduli; everything else, errors included, is
    // BigPowerMod's.
    ZBigInt b1, b2;
    const Mag mod1 = MagOf(m1), mod2 = MagOf(m2), e1 = MagOf(exp1), e2 = MagOf(exp2);
    const bool general = m1.Positive && m2.Positive && BitLength(mod1) >= 2 && BitLength(mod2) >= 2 && exp1.Positive &&
                         exp2.Positive && e1.n != 0 && e2.n != 0;
    if (general) {
        BigMod(base, m1, b1);
        BigMod(base, m2, b2);
    }
    ZBigDigits d1, d2;
    if (general && !b1.IsZero() && !b2.IsZero() &&
        MontgomeryPowerPair(MagOf(b1), e1, mod1, MagOf(b2), e2, mod2, d1, d2)) {
        Assign(r1, std::move(d1), true);
        Assign(r2, std::move(d2), true);
        return;
    }
    ZBigInt x1, x2;
    BigPowerMod(base, exp1, m1, x1);
    BigPowerMod(base, exp2, m2, x2);
    r1 = std::move(x1);
    r2 = std::move(x2);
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

// The 64 bits of x[0..n) from bit pos on (bits above the top read as zero).
Limb BitsAt(const Limb* x, std::size_t n, std::size_t pos)
{
    const std::size_t w = pos / kLimbBits, s = pos % kLimbBits;
    Limb v = w < n ? x[w] >> s : 0;
    if (s && w + 1 < n) v |= x[w + 1] << (kLimbBits - s);
    return v;
}

// x's low kBatch bits and, above them, its bits len - 33 .. len - 1, for len the bit count of the larger
// number of the pair (exact when both fit in one digit).
Limb Approximation(const Limb* x, std::size_t n, std::size_t len)
{
    if (len <= kLimbBits) return x[0];
    return (x[0] & kBatchMask) | (BitsAt(x, n, len - 33) & ((Limb(1) << 33) - 1)) << kBatch;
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

bool IsNegative(const Limb* x, std::size_t n) { return SLimb(x[n]) < 0; }

// x[0..n] := -x[0..n].
void Negate(Limb* x, std::size_t n)
{
    Limb carry = 1;
    for (std::size_t i = 0; i <= n; ++i) {
        const DLimb s = DLimb(~x[i]) + carry;
        x[i] = Limb(s);
        carry = Limb(s >> 64);
    }
}

// a^-1 mod m for odd m and a in [0, m) by the binary extended Euclid algorithm, in batches of steps (after
// T. Pornin, "Optimized Binary GCD for Modular Inversion"); false when gcd(a, m) is not 1.
//
// Throughout, a = u * y and b = v * y (mod m) for the number y to invert, b is odd, and a and b are not
// negative; each step subtracts the smaller from the larger when a is odd (swapping them first if needed)
// and halves a. At the end a is 0, b the gcd and v the inverse.
bool OddModulusInverse(Mag y, Mag m, ZBigDigits& inverse)
{
    const std::size_t n = m.n;
    // a, b, u, v and two results, n + 1 digits each (the top digit holds the sign of a result).
    ZBigDigits work(6 * (n + 1), 0);
    Limb* a = work.data();
    Limb* b = a + (n + 1);
    Limb* u = b + (n + 1);
    Limb* v = u + (n + 1);
    Limb* r0 = v + (n + 1);
    Limb* r1 = r0 + (n + 1);
    std::copy(y.p, y.p + y.n, a);
    std::copy(m.p, m.p + n, b);
    u[0] = 1;
    const Limb mInverse = NegativeInverse(m.p[0]);
    std::size_t used = n;  // digits above a's and b's top digit are zero

    // (u, v) := t (u, v) mod m, each in [0, m). The multiples of m that clear the low t.shift bits keep the
    // results in (-m, 2m).
    auto update = [&](const ZBatchMatrix& t) {
        const Limb mask = (Limb(1) << t.shift) - 1;
        const Limb k0 = ((Limb(t.f0) * u[0] + Limb(t.g0) * v[0]) * mInverse) & mask;
        const Limb k1 = ((Limb(t.f1) * u[0] + Limb(t.g1) * v[0]) * mInverse) & mask;
        Combine(r0, r1, u, v, t, m.p, k0, k1, n);
        for (Limb* r : {r0, r1}) {
            if (IsNegative(r, n))
                r[n] += AddN(r, r, m.p, n);
            else if (r[n] || MagCompare(MagOf(r, n), m) >= 0)
                r[n] -= SubN(r, r, m.p, n);
        }
        std::swap(u, r0);
        std::swap(v, r1);
    };

    // The factors of one batch wait for those of the next, so that u and v take both in one pass.
    ZBatchMatrix pending;
    while (true) {
        while (used > 0 && a[used - 1] == 0 && b[used - 1] == 0) --used;
        if (std::all_of(a, a + used, [](Limb x) { return x == 0; })) break;
        const std::size_t len = used * kLimbBits - __builtin_clzll(a[used - 1] | b[used - 1]);
        Limb xa = Approximation(a, used, len), xb = Approximation(b, used, len);
        // The steps on the approximations, without branches on their values: 2^i xa = f0 a + g0 b and
        // 2^i xb = f1 a + g1 b after i steps.
        ZBatchMatrix t;
        t.shift = kBatch;
        for (unsigned i = 0; i < kBatch; ++i) {
            // The new xa and xb by selections, so that the chain from one step to the next stays short.
            const bool odd = xa & 1, below = xa < xb;
            const Limb difference = below ? xb - xa : xa - xb;
            const Limb swap = Limb(0) - Limb(odd & below);
            xb = (odd && below) ? xa : xb;
            xa = (odd ? difference : xa) >> 1;
            const SLimb df = (t.f0 ^ t.f1) & SLimb(swap), dg = (t.g0 ^ t.g1) & SLimb(swap);
            t.f0 ^= df, t.f1 ^= df, t.g0 ^= dg, t.g1 ^= dg;
            t.f0 -= t.f1 & -SLimb(odd);
            t.g0 -= t.g1 & -SLimb(odd);
            t.f1 *= 2, t.g1 *= 2;
        }
        // The full numbers; a result below zero (the approximations can mislead a step) is negated, and so
        // are its factors, so that u and v follow.
        Combine(r0, r1, a, b, t, nullptr, 0, 0, used);
        if (IsNegative(r0, used)) Negate(r0, used), t.f0 = -t.f0, t.g0 = -t.g0;
        if (IsNegative(r1, used)) Negate(r1, used), t.f1 = -t.f1, t.g1 = -t.g1;
        std::copy(r0, r0 + used, a);
        std::copy(r1, r1 + used, b);
        if (pending.shift == 0) {
            pending = t;
        } else {
            update(t.After(pending));
            pending = ZBatchMatrix();
        }
    }
    if (pending.shift != 0) update(pending);
    const Mag g = MagOf(b, n);
    if (g.n != 1 || g.p[0] != 1) return false;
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
        if (OddModulusInverse(MagOf(x), mod, inverse)) Assign(r, std::move(inverse), true);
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
