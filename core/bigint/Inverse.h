// Modular inversion in constant time for an odd modulus: the binary extended Euclid algorithm in batches of
// steps, which both the public and the private-key inverse take.
#pragma once

#include <cstddef>

#include "core/BigInt.h"
#include "core/bigint/Magnitude.h"

namespace bigint {

// a^-1 mod m for odd m and y below 2^(64n) (n the digit count of m), in constant time; false when gcd(y, m) is
// not 1. mBits is m's bit length.
bool OddModulusInverse(Mag y, Mag m, std::size_t mBits, ZBigDigits& inverse);

}  // namespace bigint
