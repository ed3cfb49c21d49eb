// Which Montgomery kernel a power runs on: the vector unit's where the processor has one and it serves the
// modulus, else the scalar kernel, on MULX and ADX where the processor has them; each where BigAllowVectorUnit
// and BigAllowAdx allow it. The digit counts and vector counts come as constants, so that each size gets its
// own copy.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/bigint/Magnitude.h"
#include "core/bigint/MontgomeryAdx.h"
#include "core/bigint/MontgomeryIfma.h"

namespace bigint {

// Whether the scalar kernel runs on MULX and ADX.
bool AdxInUse();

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
        if (AdxInUse()) return f(size, std::true_type());
#endif
        return f(size, std::false_type());
    });
}

#ifdef VUQ_BIGINT_IFMA
// Whether powers run on the vector unit where it serves the modulus.
bool VectorUnitInUse();

// Whether the vector kernel serves a modulus of these digits and bit length (from four 64-bit digits up to 64
// digits of 52 bits).
inline bool IfmaServes(Mag mod, std::size_t bits) { return mod.n >= 4 && ZMontgomeryIfma<1>::Digits(bits) <= 64; }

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

}  // namespace bigint
