#include "core/CipherBase.h"

#include <algorithm>

#include "core/SHA1.h"
#include "core/SecureWipe.h"

void ZBlockCipher::InitFromText(const std::string& text)
{
    unsigned char digest[20];
    ZWipeOnExit wipe(digest, sizeof digest, 0xFF);
    SHA1Digest(text.data(), text.size(), digest);
    InitKey(digest, std::min<std::int32_t>(MaxKeySize(), 160));
}

void XorBytes(const void* a, const void* b, void* out, std::size_t n)
{
    const unsigned char* pa = static_cast<const unsigned char*>(a);
    const unsigned char* pb = static_cast<const unsigned char*>(b);
    unsigned char* po = static_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < n; ++i) po[i] = pa[i] ^ pb[i];
}
