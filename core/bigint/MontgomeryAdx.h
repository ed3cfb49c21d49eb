// Montgomery products on MULX and ADX, for processors that have them: the products of the scalar kernel
// (core/bigint/Montgomery.h) when it runs on them. Only core/bigint/MontgomeryAdx.cpp is built for these
// instructions, function by function, so that nothing else the processor may lack leaves it.
#pragma once

#include <array>
#include <cstddef>

#include "core/bigint/Magnitude.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define VUQ_BIGINT_ADX 1
#define VUQ_ADX_TARGET __attribute__((target("adx,bmi2")))

namespace bigint {

// One Montgomery product of a group that runs side by side: the operands and result, the modulus and -N^-1
// mod 2^64, and the product's scratch space (at least 2n + 2 digits, and 26 on 8 digits). Products in one group
// have moduli of one digit count; the loops below take a step of each in turn, so that each product fills the
// other's waits on a multiplication. On 8 digits, whose rows fit in registers, they run one after the other.
struct ZAdxProduct {
    Limb* r;
    const Limb* a;
    const Limb* b;
    const Limb* mod;
    Limb n0;
    Limb* t;
};

// The products of `Count` such groups side by side on n digits (Size as in core/bigint/Magnitude.h), for the
// digit counts the scalar kernel unrolls (4, 8, 16 and 32) and any other, one or two at a time.
template <std::size_t Count, class Size>
struct ZAdxProducts {
    using Products = std::array<ZAdxProduct, Count>;

    // r := a * b / R mod N for a, b below N. r may be a or b.
    VUQ_ADX_TARGET static void Mul(const Products& products, Size size);
    // r := a * a / R mod N. t holds 2n digits.
    VUQ_ADX_TARGET static void Sqr(const Products& products, Size size);
    // r := t / R mod N for t < N * R in t[0..2n).
    VUQ_ADX_TARGET static void Reduce(const Products& products, Size size);
};

}  // namespace bigint

#endif
