// RSA key pairs that the tests make for themselves (nothing private lives in the repository): probable primes
// by trial division and Miller-Rabin on ZBigInt, drawn from a seeded generator, so that one seed always gives
// the same key.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "core/BigInt.h"

struct XRsaTestKey {
    ZBigInt E, D, N;      // e = 65537, d = e^-1 mod (p - 1)(q - 1)
    ZBigInt P, Q, DP, DQ;  // the factors and d mod (p - 1), d mod (q - 1)
    std::string EDecimal, NDecimal, DDecimal;  // as keys travel between the programs
};

// A key pair whose modulus has exactly `bits` bits (even, at least 32). The same (bits, seed) gives the same
// key, made once per test program.
const XRsaTestKey& TestRsaKey(int bits, std::uint64_t seed = 1);
XRsaTestKey MakeTestRsaKey(int bits, std::uint64_t seed);

// A number of exactly `bits` bits (the top bit set) from the generator.
ZBigInt RandomTestBig(std::size_t bits, std::mt19937_64& random);
// Trial division by the odd primes below 1000, then `rounds` Miller-Rabin rounds with random bases.
bool IsProbablePrimeForTest(const ZBigInt& n, int rounds, std::mt19937_64& random);
// The decimal text of x ("-" in front when negative).
std::string TestBigToDecimal(const ZBigInt& x);
