// RSA on byte strings as every peer of the suite speaks it: no padding scheme, but the raw RSA function applied
// to blocks of a bit string that starts with the marker bits "111".
//
// Encryption: the bits "111" and then the text's bits (each byte most significant bit first) are left-padded
// with zeros to a multiple of k - 1 bits, k being the bit count of the modulus; each block of k - 1 bits is
// raised to the exponent (an all-zero block stays zero) and written as exactly k bits; the leading zero bits
// of the whole are dropped and the rest is written as bytes, left-padded to a whole byte. Decryption reverses
// it and returns whatever follows the first "111" of the recovered bits, so a wrong key yields garbage, never
// an error. Both raise EInvalidOperation for a modulus below 2 and for a negative exponent.
#pragma once

#include <string>

#include "core/BigInt.h"

void RsaEncryptBytes(const std::string& text, const ZBigInt& exp, const ZBigInt& mod, std::string& result);

// With d given (not empty), each block is raised to d mod n; with d empty, each block is decrypted by the
// Chinese remainder theorem from p, q, dp = d mod (p - 1) and dq = d mod (q - 1). Both run in constant time in
// the private numbers (see BigInt.h), up to each recovered block, whose layout the scheme then reads.
void RsaDecryptBytes(const std::string& text, const ZBigInt& d, const ZBigInt& n, const ZBigInt& dp, const ZBigInt& dq,
                     const ZBigInt& p, const ZBigInt& q, std::string& result);

// Whether a public key received as decimal texts is fit for use: decimal digits only, a modulus of 256 to
// 4096 bits that is odd, and 1 < e < n. Empty when it is, with e and n holding the numbers; otherwise the
// reason ("no modulus", "even modulus" ...). The texts are bounded before they are converted.
std::string RsaPublicKeyProblem(const std::string& exponent, const std::string& modulus, ZBigInt& e, ZBigInt& n);
