// The constant-time powers of the private-key routines: a fixed window over the exponent, on the Montgomery
// kernel the processor serves best, for a secret modulus; and the Chinese-remainder form, whose two powers
// run side by side where they can.
#pragma once

#include <cstddef>

#include "core/BigInt.h"
#include "core/bigint/Magnitude.h"

namespace bigint {

// A secret modulus: its digits up to the top nonzero one and its bit length, which is public (the sizes of a
// key's numbers are), and whether it is odd (every modulus of a sound key is).
struct ZSecretModulus {
    Mag mod;
    std::size_t bits;
    bool odd;
};

// The secret modulus m, found without a branch on its digits.
ZSecretModulus SecretModulus(const ZBigInt& m);
// As SecretModulus, raising for what BigPowerMod raises for: a modulus below 2 and an exponent below zero.
ZSecretModulus CheckedSecretModulus(const ZBigInt& m, const ZBigInt& exp);
// The exponent's digits, zero-padded to `limbs` digits (at least one).
ZBigDigits PaddedExponent(const ZBigInt& exp, std::size_t limbs);

// base^exp mod m in constant time (m's digits), for an odd m above 2.
ZBigDigits SecretPower(const ZBigInt& base, const ZBigDigits& exp, const ZSecretModulus& m);
// The Chinese-remainder power in constant time for odd p and q above 2 (exponents of one digit count): the two
// powers side by side where both factors have one digit count (on the vector unit, or on MULX and ADX), one
// after the other otherwise; then Garner's recombination.
ZBigDigits SecretCrt(const ZBigInt& base, const ZBigDigits& dp, const ZSecretModulus& p, const ZBigDigits& dq,
                     const ZSecretModulus& q, const ZBigInt& qInverse);

}  // namespace bigint
