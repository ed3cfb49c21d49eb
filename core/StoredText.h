// The decipher of texts that the programs keep enciphered (Base64 of Blowfish-CBC with little-endian halves
// under the MD5 digest of a key sentence).
#pragma once

#include <string>

// The key sentence of DecipherStoredTextDefault: a build setting (VUQ_STORED_TEXT_KEY).
const std::string& DefaultStoredTextKey();

// Data is the Base64 text of: block 0, the chaining value as stored; whole data blocks; a last block of the
// final 0 to 7 bytes, zero fill and their count as eighth byte. Bytes after the last whole block are ignored.
// Key: MD5 of at most the first 255 characters of keyText, wiped before returning. An empty Data gives the
// empty text. Raises EConvertError: "Base64: Incorrect string format", or "Invalid file format" when there
// are fewer than 16 bytes or the count byte is above 7.
std::string DecipherStoredText(const std::string& keyText, const std::string& data);

// DecipherStoredText under the key sentence; on any error Data itself is returned unchanged.
std::string DecipherStoredTextDefault(const std::string& data, const std::string& keyText = DefaultStoredTextKey());
