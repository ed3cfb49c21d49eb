#include "core/bigint/MontgomeryAdx.h"

#ifdef VUQ_BIGINT_ADX

#include <immintrin.h>

#include <algorithm>
#include <type_traits>

#include "core/bigint/ConstantTimeDigits.h"

namespace bigint {

namespace {

using AdxWord = unsigned long long;  // the intrinsics' digit type

// One block of four digits of a row, t[0..4) += x[0..4) * y, inside the assembly below: the high half still to
// be added is in h0 on entry and on exit; `keep` runs once the second digit is formed in lo.
#define VUQ_ADX_ROW_BLOCK(keep)                                      \
    "mulx (%[x]), %[lo], %[h1]\n\t"                                  \
    "adcx (%[t]), %[lo]\n\t"                                         \
    "adox %[h0], %[lo]\n\t"                                          \
    "movq %[lo], (%[t])\n\t"                                         \
    "mulx 8(%[x]), %[lo], %[h0]\n\t"                                 \
    "adcx 8(%[t]), %[lo]\n\t"                                        \
    "adox %[h1], %[lo]\n\t"                                          \
    "movq %[lo], 8(%[t])\n\t" keep "mulx 16(%[x]), %[lo], %[h1]\n\t" \
    "adcx 16(%[t]), %[lo]\n\t"                                       \
    "adox %[h0], %[lo]\n\t"                                          \
    "movq %[lo], 16(%[t])\n\t"                                       \
    "mulx 24(%[x]), %[lo], %[h0]\n\t"                                \
    "adcx 24(%[t]), %[lo]\n\t"                                       \
    "adox %[h1], %[lo]\n\t"                                          \
    "movq %[lo], 24(%[t])\n\t"                                       \
    "leaq 32(%[x]), %[x]\n\t"                                        \
    "leaq 32(%[t]), %[t]\n\t"

// t[0..n) += x[0..n) * y; returns the digit above (the sum is below 2^(64(n+1)), so it fits). Two carry chains
// run the whole length of the row side by side, the lows of the products on the carry flag (ADCX) and the
// highs on the overflow flag (ADOX), so that no addition waits for the one before it in the other chain. The
// first n mod 4 digits go one at a time, the rest in blocks of four; between digits only MOV, LEA and JRCXZ
// run, which leave both flags as they are. Written in assembly since GCC turns two such chains of
// _addcarryx_u64 into one, saving and restoring the carry between its additions.
template <class Size>
inline __attribute__((always_inline)) Limb AddMulRowAdx(Limb* t, const Limb* x, Size size, Limb y)
{
    const std::size_t n = size;
    std::size_t count = n % 4;
    const std::size_t blocks = n / 4;
    Limb zero, lo, h0, h1;
    __asm__ volatile("xorl %k[zero], %k[zero]\n\t"  // clears both flags
                     "movq %[zero], %[h0]\n\t"
                     "jrcxz 2f\n"
                     "1:\n\t"
                     "mulx (%[x]), %[lo], %[h1]\n\t"
                     "adcx (%[t]), %[lo]\n\t"
                     "adox %[h0], %[lo]\n\t"
                     "movq %[lo], (%[t])\n\t"
                     "movq %[h1], %[h0]\n\t"
                     "leaq 8(%[x]), %[x]\n\t"
                     "leaq 8(%[t]), %[t]\n\t"
                     "leaq -1(%%rcx), %%rcx\n\t"
                     "jrcxz 2f\n\t"
                     "jmp 1b\n"
                     "2:\n\t"
                     "movq %[blocks], %%rcx\n"
                     "3:\n\t"
                     "jrcxz 4f\n\t" VUQ_ADX_ROW_BLOCK("")  //
                     "leaq -1(%%rcx), %%rcx\n\t"
                     "jmp 3b\n"
                     "4:\n\t"
                     "adcx %[zero], %[h0]\n\t"
                     "adox %[zero], %[h0]"
                     : [zero] "=&r"(zero), [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1), [t] "+r"(t), [x] "+r"(x),
                       "+c"(count)
                     : "d"(y), [blocks] "r"(blocks)
                     : "cc", "memory");
    return h0;
}

// AddMulRowAdx for n a nonzero multiple of 4 that also hands out the new t[1] (`second`) straight from the
// register it is formed in, so that the factor of the next row of a reduction, which depends on it, need not
// wait for it to reach memory and come back.
inline __attribute__((always_inline)) Limb AddMulBlocksAdx(Limb* t, const Limb* x, std::size_t n, Limb y, Limb& second)
{
    std::size_t count = n / 4 - 1;
    Limb zero, lo, h0, h1;
    __asm__ volatile("xorl %k[zero], %k[zero]\n\t"                                             // clears both flags
                     "movq %[zero], %[h0]\n\t" VUQ_ADX_ROW_BLOCK("movq %[lo], %[second]\n\t")  //
                     "1:\n\t"
                     "jrcxz 2f\n\t" VUQ_ADX_ROW_BLOCK("")  //
                     "leaq -1(%%rcx), %%rcx\n\t"
                     "jmp 1b\n"
                     "2:\n\t"
                     "adcx %[zero], %[h0]\n\t"
                     "adox %[zero], %[h0]"
                     : [zero] "=&r"(zero), [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1), [second] "=&r"(second),
                       [t] "+r"(t), [x] "+r"(x), "+c"(count)
                     : "d"(y)
                     : "cc", "memory");
    return h0;
}

#undef VUQ_ADX_ROW_BLOCK

// t[0..2n) := 2t + the squares of the digits of a, a[i]^2 at t[2i], in one pass: the doubling on the carry flag
// (each digit added to itself with ADCX), the squares on the overflow flag (ADOX). The sum is a square below
// 2^(128n), so neither chain carries out of the top.
inline __attribute__((always_inline)) void DoubleAddSquaresAdx(Limb* t, const Limb* a, std::size_t n)
{
    std::size_t count = n;
    Limb lo, hi, x0, x1;
    __asm__ volatile("xorl %k[lo], %k[lo]\n"  // clears both flags
                     "1:\n\t"
                     "jrcxz 2f\n\t"
                     "movq (%[a]), %%rdx\n\t"
                     "mulx %%rdx, %[lo], %[hi]\n\t"
                     "movq (%[t]), %[x0]\n\t"
                     "movq 8(%[t]), %[x1]\n\t"
                     "adcx %[x0], %[x0]\n\t"
                     "adox %[lo], %[x0]\n\t"
                     "adcx %[x1], %[x1]\n\t"
                     "adox %[hi], %[x1]\n\t"
                     "movq %[x0], (%[t])\n\t"
                     "movq %[x1], 8(%[t])\n\t"
                     "leaq 8(%[a]), %[a]\n\t"
                     "leaq 16(%[t]), %[t]\n\t"
                     "leaq -1(%%rcx), %%rcx\n\t"
                     "jmp 1b\n"
                     "2:"
                     : [lo] "=&r"(lo), [hi] "=&r"(hi), [x0] "=&r"(x0), [x1] "=&r"(x1), [t] "+r"(t), [a] "+r"(a),
                       "+c"(count)
                     :
                     : "rdx", "cc", "memory");
}

// t[0..n) := 0 in 16-byte stores, which for these short runs beat the string store the compiler picks.
inline __attribute__((always_inline)) void ClearDigits(Limb* t, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), _mm_setzero_si128());
    if (i < n) t[i] = 0;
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

// The scratch space of an 8-digit product held in registers: the copies of a, b and N, -N^-1 mod 2^64 and a
// slot for one digit, all at fixed offsets from one pointer, so that the 9 digits of the running row, MULX's
// factor and product and that pointer fit in the registers the compiler can give out (13 of the 14 it has
// when it keeps a frame pointer). The assembly takes the offsets in bytes as the constants a, b, mod, n0 and
// slot. t of the kernel holds 4n + 2 digits, more than the 26 used here.
constexpr std::size_t kScratchA = 0, kScratchB = 8, kScratchMod = 16, kScratchN0 = 24, kScratchSlot = 25;

// The assembly of the 8-digit rows, laid out one instruction a line.
// clang-format off

// One step of a row: the product of rdx and the digit at `offset` added to the row at `low` and `high`, its low
// half on the carry chain (ADCX), its high half on the overflow chain (ADOX).
#define VUQ_ADX_STEP(offset, low, high)       \
    "mulx " offset "(%[s]), %[lo], %[hi]\n\t" \
    "adcx %[lo], " low "\n\t"                 \
    "adox %[hi], " high "\n\t"

// The eight steps of x[0..8) * rdx, x at the offset `base`, on the row r0..r8.
#define VUQ_ADX_STEPS(base, r0, r1, r2, r3, r4, r5, r6, r7, r8) \
    VUQ_ADX_STEP(base "+0", r0, r1)                             \
    VUQ_ADX_STEP(base "+8", r1, r2)                             \
    VUQ_ADX_STEP(base "+16", r2, r3)                            \
    VUQ_ADX_STEP(base "+24", r3, r4)                            \
    VUQ_ADX_STEP(base "+32", r4, r5)                            \
    VUQ_ADX_STEP(base "+40", r5, r6)                            \
    VUQ_ADX_STEP(base "+48", r6, r7)                            \
    VUQ_ADX_STEP(base "+56", r7, r8)

// The part of a row that clears r0: m := r0 * -N^-1 mod 2^64, both flags cleared (XOR), then m * N added to
// r0..r8, after which r0 is zero; the carry chain's carry into r8 and the overflow chain's into the digit above
// are still in the flags.
#define VUQ_ADX_CLEAR_LOW8(r0, r1, r2, r3, r4, r5, r6, r7, r8) \
    "movq " r0 ", %%rdx\n\t"                                   \
    "imulq %c[n0](%[s]), %%rdx\n\t"                            \
    "xorl %k[lo], %k[lo]\n\t"                                  \
    VUQ_ADX_STEPS("%c[mod]", r0, r1, r2, r3, r4, r5, r6, r7, r8)

// Row i of an 8-digit product on the row r0..r8 (r8 is the top digit, 0 or 1): with both flags cleared, add
// b[i] * a, which leaves a tenth digit (0 or 1) in the slot; then the multiple of N that clears r0, after which
// r0 takes the new top digit: the two chains' carries and the slot's digit. The row, moved down one digit, is
// then r1..r8, r0.
#define VUQ_ADX_ROW8(bOffset, r0, r1, r2, r3, r4, r5, r6, r7, r8) \
    "movq %c[b]+" #bOffset "(%[s]), %%rdx\n\t"                      \
    "xorl %k[lo], %k[lo]\n\t"                                       \
    VUQ_ADX_STEPS("%c[a]", r0, r1, r2, r3, r4, r5, r6, r7, r8)      \
    "movl $0, %k[lo]\n\t"                                           \
    "adcx %[lo], " r8 "\n\t"                                        \
    "adox %[lo], %[lo]\n\t"                                         \
    "adcq $0, %[lo]\n\t"                                            \
    "movq %[lo], %c[slot](%[s])\n\t"                                \
    VUQ_ADX_CLEAR_LOW8(r0, r1, r2, r3, r4, r5, r6, r7, r8)          \
    "adcx " r0 ", " r8 "\n\t"                                       \
    "adox " r0 ", " r0 "\n\t"                                       \
    "adcq %c[slot](%[s]), " r0 "\n\t"

// Row i of an 8-digit reduction on r0..r8 = t[i..i + 9): the multiple of N that clears r0; the carry into r8
// that waits in the slot since the row before is added with the carry chain's, and the carry into the digit
// above goes to the slot, for the next row. `next` then loads t[i + 9] into r0, the row's new top digit.
#define VUQ_ADX_REDUCE_ROW8(next, r0, r1, r2, r3, r4, r5, r6, r7, r8) \
    VUQ_ADX_CLEAR_LOW8(r0, r1, r2, r3, r4, r5, r6, r7, r8)              \
    "adcx %c[slot](%[s]), " r8 "\n\t"                                   \
    "adox " r0 ", " r0 "\n\t"                                           \
    "adcq $0, " r0 "\n\t"                                               \
    "movq " r0 ", %c[slot](%[s])\n\t" next

#define VUQ_X(k) "%[x" #k "]"
#define VUQ_LOAD(offset, k) "movq " #offset "(%[s]), " VUQ_X(k) "\n\t"

// r := a * b / R mod N on 8 digits, operand scanning (as ZAdxProducts::Mul below) with the row of 8 + 1 digits
// in registers from the first row to the last instead of in memory. Row i works on x[i mod 9], x[i + 1 mod 9]...
VUQ_ADX_TARGET inline __attribute__((always_inline)) void MulInRegisters8(const ZAdxProduct& p)
{
    Limb* s = p.t;
    std::copy(p.a, p.a + 8, s + kScratchA);
    std::copy(p.b, p.b + 8, s + kScratchB);
    std::copy(p.mod, p.mod + 8, s + kScratchMod);
    s[kScratchN0] = p.n0;
    Limb x0 = 0, x1 = 0, x2 = 0, x3 = 0, x4 = 0, x5 = 0, x6 = 0, x7 = 0, x8 = 0, lo, hi;
    __asm__ volatile(
        VUQ_ADX_ROW8(0, VUQ_X(0), VUQ_X(1), VUQ_X(2), VUQ_X(3), VUQ_X(4), VUQ_X(5), VUQ_X(6), VUQ_X(7), VUQ_X(8))
        VUQ_ADX_ROW8(8, VUQ_X(1), VUQ_X(2), VUQ_X(3), VUQ_X(4), VUQ_X(5), VUQ_X(6), VUQ_X(7), VUQ_X(8), VUQ_X(0))
        VUQ_ADX_ROW8(16, VUQ_X(2), VUQ_X(3), VUQ_X(4), VUQ_X(5), VUQ_X(6), VUQ_X(7), VUQ_X(8), VUQ_X(0), VUQ_X(1))
        VUQ_ADX_ROW8(24, VUQ_X(3), VUQ_X(4), VUQ_X(5), VUQ_X(6), VUQ_X(7), VUQ_X(8), VUQ_X(0), VUQ_X(1), VUQ_X(2))
        VUQ_ADX_ROW8(32, VUQ_X(4), VUQ_X(5), VUQ_X(6), VUQ_X(7), VUQ_X(8), VUQ_X(0), VUQ_X(1), VUQ_X(2), VUQ_X(3))
        VUQ_ADX_ROW8(40, VUQ_X(5), VUQ_X(6), VUQ_X(7), VUQ_X(8), VUQ_X(0), VUQ_X(1), VUQ_X(2), VUQ_X(3), VUQ_X(4))
        VUQ_ADX_ROW8(48, VUQ_X(6), VUQ_X(7), VUQ_X(8), VUQ_X(0), VUQ_X(1), VUQ_X(2), VUQ_X(3), VUQ_X(4), VUQ_X(5))
        VUQ_ADX_ROW8(56, VUQ_X(7), VUQ_X(8), VUQ_X(0), VUQ_X(1), VUQ_X(2), VUQ_X(3), VUQ_X(4), VUQ_X(5), VUQ_X(6))
        : [x0] "+r"(x0), [x1] "+r"(x1), [x2] "+r"(x2), [x3] "+r"(x3), [x4] "+r"(x4), [x5] "+r"(x5), [x6] "+r"(x6),
          [x7] "+r"(x7), [x8] "+r"(x8), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [s] "r"(s), [a] "i"(8 * kScratchA), [b] "i"(8 * kScratchB), [mod] "i"(8 * kScratchMod),
          [n0] "i"(8 * kScratchN0), [slot] "i"(8 * kScratchSlot)
        : "rdx", "cc", "memory");
    // After eight rows the row starts at x8; its top digit, x7, is 0 or 1, and the whole is below 2N.
    const Limb row[8] = {x8, x0, x1, x2, x3, x4, x5, x6};
    SubtractIfNotBelowAdx(p.r, row, x7, p.mod, p.t, Fixed<8>());
}

// r := t / R mod N for t < N * R in t[0..16), with the row of 8 + 1 digits in registers (as ZAdxProducts::Reduce
// below).
VUQ_ADX_TARGET inline __attribute__((always_inline)) void ReduceInRegisters8(const ZAdxProduct& p)
{
    Limb* s = p.t;
    std::copy(p.mod, p.mod + 8, s + kScratchMod);
    s[kScratchN0] = p.n0;
    s[kScratchSlot] = 0;
    Limb x0 = s[0], x1 = s[1], x2 = s[2], x3 = s[3], x4 = s[4], x5 = s[5], x6 = s[6], x7 = s[7], x8 = s[8], lo, hi;
    __asm__ volatile(
        VUQ_ADX_REDUCE_ROW8(VUQ_LOAD(72, 0), VUQ_X(0), VUQ_X(1), VUQ_X(2), VUQ_X(3), VUQ_X(4), VUQ_X(5), VUQ_X(6), VUQ_X(7), VUQ_X(8))
        VUQ_ADX_REDUCE_ROW8(VUQ_LOAD(80, 1), VUQ_X(1), VUQ_X(2), VUQ_X(3), VUQ_X(4), VUQ_X(5), VUQ_X(6), VUQ_X(7), VUQ_X(8), VUQ_X(0))
        VUQ_ADX_REDUCE_ROW8(VUQ_LOAD(88, 2), VUQ_X(2), VUQ_X(3), VUQ_X(4), VUQ_X(5), VUQ_X(6), VUQ_X(7), VUQ_X(8), VUQ_X(0), VUQ_X(1))
        VUQ_ADX_REDUCE_ROW8(VUQ_LOAD(96, 3), VUQ_X(3), VUQ_X(4), VUQ_X(5), VUQ_X(6), VUQ_X(7), VUQ_X(8), VUQ_X(0), VUQ_X(1), VUQ_X(2))
        VUQ_ADX_REDUCE_ROW8(VUQ_LOAD(104, 4), VUQ_X(4), VUQ_X(5), VUQ_X(6), VUQ_X(7), VUQ_X(8), VUQ_X(0), VUQ_X(1), VUQ_X(2), VUQ_X(3))
        VUQ_ADX_REDUCE_ROW8(VUQ_LOAD(112, 5), VUQ_X(5), VUQ_X(6), VUQ_X(7), VUQ_X(8), VUQ_X(0), VUQ_X(1), VUQ_X(2), VUQ_X(3), VUQ_X(4))
        VUQ_ADX_REDUCE_ROW8(VUQ_LOAD(120, 6), VUQ_X(6), VUQ_X(7), VUQ_X(8), VUQ_X(0), VUQ_X(1), VUQ_X(2), VUQ_X(3), VUQ_X(4), VUQ_X(5))
        VUQ_ADX_REDUCE_ROW8("", VUQ_X(7), VUQ_X(8), VUQ_X(0), VUQ_X(1), VUQ_X(2), VUQ_X(3), VUQ_X(4), VUQ_X(5), VUQ_X(6))
        : [x0] "+r"(x0), [x1] "+r"(x1), [x2] "+r"(x2), [x3] "+r"(x3), [x4] "+r"(x4), [x5] "+r"(x5), [x6] "+r"(x6),
          [x7] "+r"(x7), [x8] "+r"(x8), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [s] "r"(s), [mod] "i"(8 * kScratchMod), [n0] "i"(8 * kScratchN0), [slot] "i"(8 * kScratchSlot)
        : "rdx", "cc", "memory");
    // As after a product: the row starts at x8, with its top digit in x7.
    const Limb row[8] = {x8, x0, x1, x2, x3, x4, x5, x6};
    SubtractIfNotBelowAdx(p.r, row, x7, p.mod, p.t, Fixed<8>());
}

// clang-format on

#undef VUQ_LOAD
#undef VUQ_X
#undef VUQ_ADX_ROW8
#undef VUQ_ADX_REDUCE_ROW8
#undef VUQ_ADX_CLEAR_LOW8
#undef VUQ_ADX_STEPS
#undef VUQ_ADX_STEP

}  // namespace

// r := a * b / R mod N for a, b below N, with the reduction fused into the multiplication (operand scanning: row
// i adds b[i] * a, then the multiple of N that clears its lowest digit; the rows move up the 2n + 2 digits of t
// instead of the sum moving down). r may be a or b.
template <std::size_t Count, class Size>
VUQ_ADX_TARGET void ZAdxProducts<Count, Size>::Mul(const Products& products, Size size)
{
    // On 8 digits the row fits in registers, where one product at a time runs faster than two side by side in
    // memory.
    if constexpr (std::is_same_v<Size, Fixed<8>>) {
        for (const ZAdxProduct& p : products) MulInRegisters8(p);
        return;
    }
    const std::size_t n = size;
    for (const ZAdxProduct& p : products) ClearDigits(p.t, 2 * n + 2);
    std::array<Limb, Count> low{};  // t[i] of each product before its row i
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < Count; ++k) {
            const ZAdxProduct& p = products[k];
            Limb* ti = p.t + i;  // ti[n] holds the carry of the row before
            // The factor that clears the lowest digit, from that digit alone, so that the second row need not
            // wait for the first.
            const Limb m = (low[k] + p.a[0] * p.b[i]) * p.n0;
            ti[n + 1] = AddDigitAdx(ti + n, AddMulRowAdx(ti, p.a, size, p.b[i]), 0);
            const Limb top = n % 4 == 0 ? AddMulBlocksAdx(ti, p.mod, n, m, low[k]) : AddMulRowAdx(ti, p.mod, size, m);
            ti[n + 1] += AddDigitAdx(ti + n, top, 0);
            if (n % 4 != 0) low[k] = ti[1];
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
    if constexpr (std::is_same_v<Size, Fixed<8>>) {  // as in Mul
        for (const ZAdxProduct& p : products) ReduceInRegisters8(p);
        return;
    }
    const std::size_t n = size;
    std::array<unsigned char, Count> pending{};
    std::array<Limb, Count> m;  // the factor of each product's row i
    for (std::size_t k = 0; k < Count; ++k) m[k] = products[k].t[0] * products[k].n0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < Count; ++k) {
            Limb* t = products[k].t;
            const Limb* mod = products[k].mod;
            Limb next = 0;  // t[i + 1] once row i is in
            const Limb top = n % 4 == 0 ? AddMulBlocksAdx(t + i, mod, n, m[k], next)
                                        : AddMulRowAdx(t + i, mod, size, m[k]);
            const unsigned char carry = AddDigitAdx(t + i + n, top, 0);
            pending[k] = carry + AddDigitAdx(t + i + n, pending[k], 0);
            if (n % 4 != 0) next = t[i + 1];
            m[k] = next * products[k].n0;
        }
    }
    for (std::size_t k = 0; k < Count; ++k) {
        const ZAdxProduct& p = products[k];
        SubtractIfNotBelowAdx(p.r, p.t + n, pending[k], p.mod, p.t, size);
    }
}

// r := a * a / R mod N: t[0..2n) := a * a, then reduced. The cross products a[i] * a[j] (i < j) are added once,
// row by row, then doubled with the squares of the digits added in the same pass.
template <std::size_t Count, class Size>
VUQ_ADX_TARGET void ZAdxProducts<Count, Size>::Sqr(const Products& products, Size size)
{
    // On 8 digits the fused product in registers beats the passes over memory that save 28 multiplications.
    if constexpr (std::is_same_v<Size, Fixed<8>>) {
        for (const ZAdxProduct& p : products) MulInRegisters8(ZAdxProduct{p.r, p.a, p.a, p.mod, p.n0, p.t});
        return;
    }
    const std::size_t n = size;
    for (const ZAdxProduct& p : products) ClearDigits(p.t, 2 * n);
    for (std::size_t i = 0; i + 1 < n; ++i)
        for (const ZAdxProduct& p : products)
            p.t[i + n] = AddMulRowAdx(p.t + 2 * i + 1, p.a + i + 1, n - i - 1, p.a[i]);
    for (const ZAdxProduct& p : products) DoubleAddSquaresAdx(p.t, p.a, n);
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
