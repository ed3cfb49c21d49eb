// RSA key pairs that the tests make for themselves (nothing private lives in the repository), drawn from a
// seeded generator, so that one seed always gives the same key.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "core/BigInt.h"
#include "tools/gateway/RsaKeyMaker.h"

using XRsaTestKey = XRsaKeyPair;

// A key pair whose modulus has exactly `bits` bits (even, at least 32). The same (bits, seed) gives the same
// key, made once per test program.
const XRsaTestKey& TestRsaKey(int bits, std::uint64_t seed = 1);
XRsaTestKey MakeTestRsaKey(int bits, std::uint64_t seed);

// The key maker's routines over the generator's low bytes.
XRandomByte TestRandomByte(std::mt19937_64& random);
inline ZBigInt RandomTestBig(std::size_t bits, std::mt19937_64& random)
{
    return RandomBig(bits, TestRandomByte(random));
}
inline bool IsProbablePrimeForTest(const ZBigInt& n, int rounds, std::mt19937_64& random)
{
    return IsProbablePrime(n, rounds, TestRandomByte(random));
}
inline std::string TestBigToDecimal(const ZBigInt& x) { return BigToDecimalText(x); }
