// Arbitrary-size signed integers for the suite's RSA, and the conversions between them and the texts and
// byte strings that keys and ciphertexts travel as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/SecureWipe.h"

// Hands out memory like std::allocator but wipes it before giving it back, so that the digits of a key
// (and every copy left behind when a number grows) are overwritten when freed.
template <class T>
struct ZWipingAllocator {
    using value_type = T;
    ZWipingAllocator() = default;
    template <class U>
    ZWipingAllocator(const ZWipingAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept
    {
        SecureWipe(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const ZWipingAllocator<U>&) const noexcept
    {
        return true;
    }
};

// The magnitude of a big integer: 64-bit digits, least significant first.
using ZBigDigits = std::vector<std::uint64_t, ZWipingAllocator<std::uint64_t>>;

// A signed big integer. A normalised number has at least one digit and no leading zero digit; zero has one
// digit 0 and is positive. A number whose digits were never set is empty: it reads as zero, and
// RsaDecryptBytes takes an empty private exponent as the choice of the Chinese-remainder path.
struct ZBigInt {
    bool Positive = true;
    ZBigDigits Digits;

    ZBigInt() = default;
    explicit ZBigInt(std::uint64_t value) : Digits{value} {}

    bool IsEmpty() const { return Digits.empty(); }
    bool IsZero() const
    {
        for (std::uint64_t digit : Digits)
            if (digit != 0) return false;
        return true;
    }
};

// Conversions. A binary text is a string of "0" and "1", most significant bit first.

// Eight characters per byte, first byte first, each byte most significant bit first.
std::string BytesToBinaryText(const std::string& bytes);
// Left-pads with "0" to a multiple of 8, then each group of 8 becomes a byte (anything but "1" counts as 0).
std::string BinaryTextToBytes(std::string_view text);
// One group of (up to) 8 characters as a byte, as above.
std::uint8_t BinaryText8ToByte(std::string_view eight);
// Standard Base64 alphabet; characters outside it contribute nothing; "=" at the end marks fill.
std::string Base64TextToBytes(std::string_view text);
// The binary text as a positive number.
ZBigInt BigFromBinaryText(std::string_view text);
// The magnitude in binary without leading zeros ("0" for zero); the sign is ignored.
std::string BigToBinaryText(const ZBigInt& x);
// The bytes as a big-endian unsigned number (no bytes give 0).
ZBigInt BigFromBytes(const std::string& bytes);
// Skips leading characters other than "-" and digits; a "-" makes the number negative; the rest must be
// decimal digits (EConvertError otherwise). The work grows with the square of the length: callers that take
// a text from outside bound its length first.
ZBigInt BigFromDecimal(std::string_view text);

// Arithmetic. Results are normalised; a result may be the same object as an argument.
// Division by zero and the misuse named at each routine raise EInvalidOperation.

void BigRelease(ZBigInt& x);                 // frees (and wipes) the digits: x becomes empty
void BigCopy(const ZBigInt& x, ZBigInt& y);  // y := x
// Compares |a| and |b|: 0 when |a| is larger, 1 when smaller, 2 when equal.
int BigCompareMagnitude(const ZBigInt& a, const ZBigInt& b);
void BigNegate(ZBigInt& x);  // flips the sign (zero stays positive)
void BigMakePositive(ZBigInt& x);
void BigAdd(const ZBigInt& a, const ZBigInt& b, ZBigInt& r);
void BigSubtract(const ZBigInt& a, const ZBigInt& b, ZBigInt& r);
void BigMultiply(const ZBigInt& a, const ZBigInt& b, ZBigInt& r);
void BigSquare(const ZBigInt& a, ZBigInt& r);  // positive
// a := |a| div w in place, rem := |a| mod w.
void BigDivideByWord(ZBigInt& a, std::uint32_t w, std::uint32_t& rem);
// Euclidean division: r in [0, |b|) and a = b * q + r.
void BigDivMod(const ZBigInt& a, const ZBigInt& b, ZBigInt& q, ZBigInt& r);
void BigMod(const ZBigInt& a, const ZBigInt& m, ZBigInt& r);  // r in [0, |m|)
void BigAddMod(const ZBigInt& a, const ZBigInt& b, const ZBigInt& m, ZBigInt& r);
void BigMulMod(const ZBigInt& a, const ZBigInt& b, const ZBigInt& m, ZBigInt& r);
// r := base^exp mod m in [0, m). Raises for m below 2 and for a negative exp. Odd moduli use Montgomery
// multiplication, even ones plain multiplication and division. Its time depends on the numbers: it serves
// public exponents; a private key takes BigPowerModSecret below.
void BigPowerMod(const ZBigInt& base, const ZBigInt& exp, const ZBigInt& m, ZBigInt& r);
// The Montgomery kernels of BigPowerMod and of the private-key routines below, fastest first: on the vector
// multiply-add unit (AVX-512 IFMA), on MULX and ADX, and portable code. Each power takes the fastest kernel
// that the processor has and that is allowed (each is, by default). Results are the same on each; tests and
// benchmarks turn the faster ones off to run the others.
void BigAllowVectorUnit(bool allow);
void BigAllowAdx(bool allow);
// Takes the processor as having MULX and ADX whatever its identification says: valgrind's emulated processor
// runs both but reports only MULX, and the constant-time check runs that kernel under it. Off by default.
void BigAssumeAdx(bool assume);
// Greatest common divisor of |a| and |b|.
void BigGcd(const ZBigInt& a, const ZBigInt& b, ZBigInt& g);
// r := a^-1 mod m in [0, m) when gcd(a, m) = 1; otherwise r is left untouched. Raises for m below 1.
void BigInverseMod(const ZBigInt& a, const ZBigInt& m, ZBigInt& r);

// Private-key arithmetic, in constant time. These routines take the digits of all their arguments and results
// as secrets: what they branch on and which memory they touch depends only on the digit counts of the
// arguments and the bit lengths of the moduli, never on the digits (fixed windows whose table is read whole
// for every window, selections by masks, reductions and inversions of a fixed length). So that not even the
// length of a result shows, results keep their modulus's digit count, leading zero digits included; every
// routine of this unit reads such numbers. They raise as their public counterparts do. An even modulus, which
// no sound key has, is handed to the public routine (the parity is not kept secret); likewise whether a key's
// numbers are invertible and whether its factors multiply to its modulus.

// r := base^exp mod m, as BigPowerMod.
void BigPowerModSecret(const ZBigInt& base, const ZBigInt& exp, const ZBigInt& m, ZBigInt& r);
// r := a^-1 mod m, as BigInverseMod (r untouched when gcd(a, m) is not 1).
void BigInverseModSecret(const ZBigInt& a, const ZBigInt& m, ZBigInt& r);
// The Chinese-remainder form of a private-key power for odd factors p and q: r := the number below p q that is
// base^dp mod p and base^dq mod q (Garner's form, with qInverse = q^-1 mod p). The two powers run side by
// side where the vector unit can interleave them. Raises for an even factor.
void BigPowerModCrt(const ZBigInt& base, const ZBigInt& dp, const ZBigInt& p, const ZBigInt& dq, const ZBigInt& q,
                    const ZBigInt& qInverse, ZBigInt& r);
// Whether |n| = |p q|, in constant time in p and q; the answer is public.
bool BigIsProduct(const ZBigInt& n, const ZBigInt& p, const ZBigInt& q);
