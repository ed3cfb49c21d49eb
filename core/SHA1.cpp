#include "core/SHA1.h"

#include <algorithm>
#include <cstring>

#include "core/Errors.h"
#include "core/SecureWipe.h"

namespace {

inline std::uint32_t LoadBig32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

inline void StoreBig32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The round functions and constants of the four groups of 20 rounds.
struct XChoose {
    static constexpr std::uint32_t K = 0x5A827999;
    static std::uint32_t F(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return d ^ (b & (c ^ d)); }
};
struct XParity1 {
    static constexpr std::uint32_t K = 0x6ED9EBA1;
    static std::uint32_t F(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
};
struct XMajority {
    static constexpr std::uint32_t K = 0x8F1BBCDC;
    static std::uint32_t F(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & c) | (d & (b | c)); }
};
struct XParity2 {
    static constexpr std::uint32_t K = 0xCA62C1D6;
    static std::uint32_t F(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
};

// One round with the working variables renamed instead of moved: only e and b change.
template <class G>
inline void Round(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d, std::uint32_t& e,
                  std::uint32_t w)
{
    e += RotateLeft32(a, 5) + G::F(b, c, d) + G::K + w;
    b = RotateLeft32(b, 30);
}

// The message schedule in a ring of 16 words: word t for t >= 16.
inline std::uint32_t Expand(std::uint32_t* w, int t)
{
    std::uint32_t v = RotateLeft32(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = v;
    return v;
}

// Twenty rounds of one group, five at a time so the names come round to where they started.
template <class G, int First>
inline void Group(std::uint32_t* w, std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                  std::uint32_t& e)
{
#pragma GCC unroll 4
    for (int t = First; t < First + 20; t += 5) {
        auto word = [w](int i) { return i < 16 ? w[i] : Expand(w, i); };
        Round<G>(a, b, c, d, e, word(t));
        Round<G>(e, a, b, c, d, word(t + 1));
        Round<G>(d, e, a, b, c, word(t + 2));
        Round<G>(c, d, e, a, b, word(t + 3));
        Round<G>(b, c, d, e, a, word(t + 4));
    }
}

}  // namespace

ZSha1::ZSha1() : ZHashBase("SHA1", 160) { Wipe(); }

ZSha1::~ZSha1()
{
    if (FInitialized) Wipe();
}

void ZSha1::StartDigest()
{
    Wipe();
    FHash[0] = 0x67452301;
    FHash[1] = 0xEFCDAB89;
    FHash[2] = 0x98BADCFE;
    FHash[3] = 0x10325476;
    FHash[4] = 0xC3D2E1F0;
    FInitialized = true;
}

void ZSha1::Wipe()
{
    FLengthBits = 0;
    FIndex = 0;
    SecureWipe(FHash, sizeof FHash);
    SecureWipe(FBuffer, sizeof FBuffer);
    FInitialized = false;
}

void ZSha1::CheckInitialized() const
{
    if (!FInitialized) throw EInvalidOperation("SHA1: Not initialized");
}

void ZSha1::Compress(const unsigned char* block)
{
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBig32(block + 4 * i);
    std::uint32_t a = FHash[0], b = FHash[1], c = FHash[2], d = FHash[3], e = FHash[4];
    Group<XChoose, 0>(w, a, b, c, d, e);
    Group<XParity1, 20>(w, a, b, c, d, e);
    Group<XMajority, 40>(w, a, b, c, d, e);
    Group<XParity2, 60>(w, a, b, c, d, e);
    FHash[0] += a;
    FHash[1] += b;
    FHash[2] += c;
    FHash[3] += d;
    FHash[4] += e;
}

void ZSha1::HashBytes(const void* buffer, std::size_t size)
{
    CheckInitialized();
    const unsigned char* in = static_cast<const unsigned char*>(buffer);
    FLengthBits += static_cast<std::uint64_t>(size) * 8;
    if (FIndex > 0) {
        std::size_t take = std::min<std::size_t>(size, 64 - FIndex);
        std::memcpy(FBuffer + FIndex, in, take);
        FIndex += static_cast<std::uint32_t>(take);
        in += take;
        size -= take;
        if (FIndex < 64) return;
        Compress(FBuffer);
        FIndex = 0;
    }
    for (; size >= 64; in += 64, size -= 64) Compress(in);
    if (size > 0) std::memcpy(FBuffer, in, size);
    FIndex = static_cast<std::uint32_t>(size);
}

void ZSha1::Finish(void* digest)
{
    CheckInitialized();
    FBuffer[FIndex++] = 0x80;
    if (FIndex > 56) {
        std::memset(FBuffer + FIndex, 0, 64 - FIndex);
        Compress(FBuffer);
        FIndex = 0;
    }
    std::memset(FBuffer + FIndex, 0, 56 - FIndex);
    StoreBig32(FBuffer + 56, static_cast<std::uint32_t>(FLengthBits >> 32));
    StoreBig32(FBuffer + 60, static_cast<std::uint32_t>(FLengthBits));
    Compress(FBuffer);
    unsigned char* out = static_cast<unsigned char*>(digest);
    for (int i = 0; i < 5; ++i) StoreBig32(out + 4 * i, FHash[i]);
    Wipe();
}

void SHA1Digest(const void* data, std::size_t size, unsigned char digest[20])
{
    ZSha1 hash;
    hash.StartDigest();
    hash.HashBytes(data, size);
    hash.Finish(digest);
}
