// The writer of stored enciphered texts, which the product only reads: Base64 of block 0 (a chain value
// enciphered under the key), the text's whole blocks in CBC, and a last block of the final 0 to 7 bytes,
// zero fill and their count. Blowfish halves are little-endian; the key is the MD5 of the key text.
#pragma once

#include <string>

// chainSeed: the 8 bytes enciphered into block 0 (random in a real writer; fixed here for golden bytes).
std::string EncipherStoredText(const std::string& keyText, const std::string& text,
                               const std::string& chainSeed = "seed1234");

// The same from plaintext blocks laid out by the caller (a whole number of blocks, the last one included),
// so a test can write a last block of its own making.
std::string EncipherStoredBlocks(const std::string& keyText, const std::string& blocks,
                                 const std::string& chainSeed = "seed1234");
