// The big-integer routines of the tray's key pair: the decimal text of a number, the remainder by a small
// number, halving, the modular square, and the probable-prime test and search.
//
// The prime table holds the 1228 odd primes below 10000 (3 to 9973). Trial division uses all of them, so a
// number that is itself one of them does not pass; Rabin-Miller draws its bases from the first 1227. The
// primality routines refuse a negative number (EInvalidOperation); a number below 2 is never prime.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/BigInt.h"

constexpr std::size_t kPrimeTableSize = 1228;
const std::array<std::uint32_t, kPrimeTableSize>& PrimeTable();

// Decimal digits without leading zeros ("0" for zero), "-" in front of a negative number.
std::string BigToDecimal(const ZBigInt& x);
// r := |x| mod w; for a negative x, w minus that remainder (w when the remainder is 0). Raises for w = 0.
void BigModWord(const ZBigInt& x, std::uint32_t w, std::uint32_t& r);
// x := |x| div 2 in place.
void BigShiftRight(ZBigInt& x);
// r := x^2 mod m.
void BigSquareMod(const ZBigInt& x, const ZBigInt& m, ZBigInt& r);

// Passed: false when n is even or divisible by a table prime.
void BigTrialDivision(const ZBigInt& n, bool& passed);
// Passed: n survives `rounds` Rabin-Miller rounds with bases drawn from the table by a generator seeded from
// the clock at each call.
void BigRabinMiller(const ZBigInt& n, int rounds, bool& passed);
// Trial division, then, if it passed, Rabin-Miller.
void BigIsProbablePrime(const ZBigInt& n, int rounds, bool& passed);
// n := the first of n' + 2, n' + 4, ... that passes BigIsProbablePrime with 4 rounds, n' being n made odd
// (an even n grows by 1). The start value itself is never tested.
void BigNextProbablePrime(ZBigInt& n);
