// The protection of card data for the gateway. Every protected plaintext begins with the card marker; a
// protected block is the text
//     Base64(RSA(K)) "|" Base64(Blowfish-CBC(K, R + plaintext))
// where K is a one-time key of 32 bytes and R four characters of the codes 32 to 127, both drawn from the
// kernel's cryptographically strong generator, new for every block; RSA is the suite's byte-string RSA under
// one of the gateway's public keys, and the cipher is keyed with the SHA-1 of K (its default chaining value).
// Only the gateway's private key opens a block.
//
// Nothing here writes to a log. Every buffer that held K, R, a plaintext or the cipher's key schedule is
// wiped before the call returns, also on failure; the caller wipes the plaintexts it built.
#pragma once

#include <string>
#include <string_view>

#include "core/BigInt.h"
#include "core/Blowfish.h"

// ETX "(C)" STX "TARVIX" FS: 12 bytes.
inline constexpr std::string_view kCardMarker{"\x03(C)\x02TARVIX\x1C", 12};
inline constexpr std::size_t kOneTimeKeySize = 32;
inline constexpr std::size_t kRandomPrefixSize = 4;

// The security-code part: the indicator padded or cut to 1 character, the code to 4 (5 characters).
std::string CvvPart(const std::string& indicator, const std::string& code);
// The address part: the postal code padded or cut to 10 characters, then the street number.
std::string AddressPart(const std::string& zipCode, const std::string& street);
// The plaintext of the gateway's block: the marker and the track.
std::string KwbPlaintext(const std::string& track);
// The plaintext of the second block: the marker, the track (empty for an encrypting reader's store), FS,
// the security-code part, FS, the address part.
std::string EngPlaintext(const std::string& track, const std::string& cvvIndicator, const std::string& cvvCode,
                         const std::string& zipCode, const std::string& street);

// Protects the plaintext under the public key (exponent e, modulus n) with a fresh one-time key; the cipher
// object is keyed for this block and wiped afterwards. False (block empty, problem says why) when the random
// source fails or the key cannot encrypt. Never raises.
bool SecureBlock(const std::string& plaintext, const ZBigInt& e, const ZBigInt& n, ZBlowfish& cipher,
                 std::string& block, std::string& problem);
