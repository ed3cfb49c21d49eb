#include "core/bigint/MontgomeryAdx.h"

#ifdef VUQ_BIGINT_ADX

#include <immintrin.h>

#include <algorithm>

#include "core/bigint/ConstantTimeDigits.h"

namespace bigint {

namespace {

using AdxWord = unsigned long long;  // the intrinsics' digit type

// t[0..4) += x[0..4) * y + c; returns the digit above (the sum is below 2^320, so it fits). Two carry chains
// run through the block side by side, the lows of the products on the carry flag (ADCX) and the highs on the
// overflow flag (ADOX), so that no addition waits for the one before it in the other chain. Written out in
// assembly since GCC turns two such chains of _addcarryx_u64 into one, saving and restoring the carry between
// its additions.
inline __attribute__((always_inline)) Limb AddMulBlockAdx(Limb* t, const Limb* x, Limb y, Limb c)
{
    Limb zero, lo, h0, h1;
    __asm__("xorl %k[zero], %k[zero]\n\t"  // clears both flags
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
    for (std::size_t i = 0; i < n; ++i)
        borrow = _subborrow_u64(borrow, x[i], mod[i], reinterpret_cast<AdxWord*>(t + i));
    KeepIfBelow(r, x, t, borrow, carry, size);
}

}  // namespace

// i adds b[i] * a, then the multiple of N that clears its lowest digit; the rows move up the 2n + 2 digits of t
// instead of the sum moving down). r may be a or b.
template <std::size_t Count, class Size>
VUQ_ADX_TARGET void ZAdxProducts<Count, Size>::Mul(const Products& products, Size size)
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
VUQ_ADX_TARGET void ZAdxProducts<Count, Size>::Reduce(const Products& products, Size size)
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
VUQ_ADX_TARGET void ZAdxProducts<Count, Size>::Sqr(const Products& products, Size size)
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
    Reduce(products, size);
}

// The instances the scalar kernel takes: one product, or two side by side, on each digit count it unrolls and
// on any other.
template struct ZAdxProducts<1, Fixed<4>>;
template struct ZAdxProducts<1, Fixed<8>>;
template struct ZAdxProducts<1, Fixed<16>>;
template struct ZAdxProducts<1, Fixed<32>>;
template struct ZAdxProducts<1, std::size_t>;
template struct ZAdxProducts<2, Fixed<4>>;
template struct ZAdxProducts<2, Fixed<8>>;
template struct ZAdxProducts<2, Fixed<16>>;
template struct ZAdxProducts<2, Fixed<32>>;
template struct ZAdxProducts<2, std::size_t>;

}  // namespace bigint

#endif
