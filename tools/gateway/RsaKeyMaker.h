// RSA key pairs made on the spot: probable primes by trial division and Miller-Rabin on ZBigInt, drawn byte by
// byte from a random source the caller gives. The gateway emulator draws from the system's random source; the
// tests draw from a seeded generator, so that one seed always gives the same key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/BigInt.h"

struct XRsaKeyPair {
    ZBigInt E, D, N;                           // e = 65537, d = e^-1 mod (p - 1)(q - 1)
    ZBigInt P, Q, DP, DQ;                      // the factors and d mod (p - 1), d mod (q - 1)
    std::string EDecimal, NDecimal, DDecimal;  // as keys travel between the programs
};

// One random byte per call.
using XRandomByte = std::function<std::uint8_t()>;

// The system's random source (getrandom), read in blocks.
XRandomByte SystemRandomByte();

// A number of exactly `bits` bits (the top bit set), its bytes drawn first to last.
ZBigInt RandomBig(std::size_t bits, const XRandomByte& random);
// Trial division by the odd primes below 1000, then `rounds` Miller-Rabin rounds with random bases.
bool IsProbablePrime(const ZBigInt& n, int rounds, const XRandomByte& random);
// The decimal text of x ("-" in front when negative).
std::string BigToDecimalText(const ZBigInt& x);
// A key pair whose modulus has exactly `bits` bits (even, at least 32; std::invalid_argument otherwise).
XRsaKeyPair MakeRsaKeyPair(int bits, const XRandomByte& random);
