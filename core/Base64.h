// Base64, the one writer of every binary value that travels inside a text (digests, RSA ciphertexts, keys,
// log ciphertexts), and its reader.
#pragma once

#include <cstddef>
#include <string>

// Standard alphabet and "=" padding. The spare bits of a short last group are not zero: with n mod 3 = 1 the
// second character of that group carries the top four bits of byte n-3, with n mod 3 = 2 the third character
// carries the top two bits of byte n-3 (zero when n < 3). The peers compare such texts as they are written.
std::string Base64Encode(const void* data, std::size_t size);
std::string Base64Encode(const std::string& bytes);

// Raises EConvertError "Base64: Incorrect string format" when the length is not a multiple of 4. Characters
// outside the alphabet count as 63; the last group gives 1 byte when its third character is "=", 2 when only
// its fourth is; spare bits are ignored.
std::string Base64Decode(const std::string& text);
