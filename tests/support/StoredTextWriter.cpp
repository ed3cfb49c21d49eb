#include "StoredTextWriter.h"

#include <algorithm>
#include <stdexcept>

#include "core/Base64.h"
#include "core/Blowfish.h"
#include "core/MD5.h"

std::string EncipherStoredBlocks(const std::string& keyText, const std::string& blocks, const std::string& chainSeed)
{
    if (blocks.size() % 8 != 0 || chainSeed.size() != 8) throw std::invalid_argument("not whole blocks");
    unsigned char key[16];
    MD5Digest(keyText.data(), std::min<std::size_t>(keyText.size(), 255), key);
    ZBlowfish cipher(XBlowfishByteOrder::LittleEndian);
    cipher.InitKey(key, 128);
    std::string out(8 + blocks.size(), '\0');
    cipher.EncryptBlock(chainSeed.data(), out.data());
    cipher.InitKey(key, 128, out.data());
    cipher.EncryptCBCBuffer(blocks.data(), out.data() + 8, blocks.size());
    return Base64Encode(out);
}

std::string EncipherStoredText(const std::string& keyText, const std::string& text, const std::string& chainSeed)
{
    std::size_t whole = text.size() / 8 * 8, rest = text.size() - whole;
    std::string blocks = text.substr(0, whole) + text.substr(whole) + std::string(7 - rest, '\0');
    blocks += static_cast<char>(rest);
    return EncipherStoredBlocks(keyText, blocks, chainSeed);
}
