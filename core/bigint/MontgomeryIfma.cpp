#include "core/bigint/MontgomeryIfma.h"

#ifdef VUQ_BIGINT_IFMA

#include <immintrin.h>

namespace bigint {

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

// GCC 12 warns about the intrinsics' own placeholder (undefined) operands.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {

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

}  // namespace

template <int V>
VUQ_IFMA_TARGET void ZIfmaProducts<V>::Mul(Limb* r, const Limb* a, const Limb* b, const Limb* mod, Limb k0,
                                           std::size_t d)
{
    ZIfmaProduct<V> p;
    p.Load(mod, k0);
    p.Start(a, b);
    Limb s = 0;
    for (std::size_t i = 0; i < d; ++i) p.Step(i, s);
    p.Finish(r, s);
}

template <int V>
VUQ_IFMA_TARGET void ZIfmaProducts<V>::Select(Limb* out, const Limb* table, std::size_t count, Limb index)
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
VUQ_IFMA_TARGET void ZIfmaProducts<V>::Pair(const ZMontgomeryIfma<V>& k1, Limb* r1, const Limb* a1, const Limb* b1,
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

template struct ZIfmaProducts<1>;
template struct ZIfmaProducts<2>;
template struct ZIfmaProducts<3>;
template struct ZIfmaProducts<4>;
template struct ZIfmaProducts<5>;
template struct ZIfmaProducts<6>;
template struct ZIfmaProducts<7>;
template struct ZIfmaProducts<8>;

#pragma GCC diagnostic pop

}  // namespace bigint

#endif
