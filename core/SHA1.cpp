#include "core/SHA1.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VUQ_SHA1_EXTENSIONS 1
#endif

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

std::atomic<bool> gAllowShaExtensions{true};

#ifdef VUQ_SHA1_EXTENSIONS

#define VUQ_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds of function group F; e holds E plus the four message words (first word in the top lane).
template <int F>
VUQ_SHA_TARGET inline void Rounds4(__m128i& abcd, __m128i& previous, __m128i e)
{
    previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, F);
}

// Groups First to First + 4 of four rounds each, with the message schedule in a ring of four words of four:
// group k takes msg1(w[k-4], w[k-3]) ^ w[k-2], finished by msg2 with w[k-1].
template <int F, int First>
VUQ_SHA_TARGET inline void Groups5(__m128i* w, __m128i& abcd, __m128i& previous)
{
#pragma GCC unroll 5
    for (int k = First; k < First + 5; ++k) {
        if (k >= 4)
            w[k & 3] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[k & 3], w[(k + 1) & 3]), w[(k + 2) & 3]),
                                          w[(k + 3) & 3]);
        if (k > 0) Rounds4<F>(abcd, previous, _mm_sha1nexte_epu32(previous, w[k & 3]));
    }
}

// The compression function on the processor's SHA extensions: A..D in one register (A in the top lane), E in
// the top lane of another.
VUQ_SHA_TARGET void CompressWithExtensions(std::uint32_t* hash, const unsigned char* block)
{
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    const __m128i abcdStart = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash)), 0x1B);
    const __m128i eStart = _mm_set_epi32(static_cast<int>(hash[4]), 0, 0, 0);
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), reverse);
    __m128i abcd = abcdStart, previous;
    Rounds4<0>(abcd, previous, _mm_add_epi32(eStart, w[0]));
    Groups5<0, 0>(w, abcd, previous);
    Groups5<1, 5>(w, abcd, previous);
    Groups5<2, 10>(w, abcd, previous);
    Groups5<3, 15>(w, abcd, previous);
    const __m128i e = _mm_sha1nexte_epu32(previous, eStart);
    abcd = _mm_shuffle_epi32(_mm_add_epi32(abcd, abcdStart), 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), abcd);
    hash[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

// Read from the processor's identification: SHA in leaf 7, SSSE3 and SSE4.1 in leaf 1.
bool HaveShaExtensions()
{
    static const bool have = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1)) return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) != 0;
    }();
    return have;
}

#endif

}  // namespace

void Sha1AllowShaExtensions(bool allow) { gAllowShaExtensions.store(allow, std::memory_order_relaxed); }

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
    SecureWipe(FSchedule, sizeof FSchedule);
    FInitialized = false;
}

void ZSha1::CheckInitialized() const
{
    if (!FInitialized) throw EInvalidOperation("SHA1: Not initialized");
}

void ZSha1::Compress(const unsigned char* block)
{
#ifdef VUQ_SHA1_EXTENSIONS
    if (HaveShaExtensions() && gAllowShaExtensions.load(std::memory_order_relaxed)) {
        CompressWithExtensions(FHash, block);
        return;
    }
#endif
    std::uint32_t* w = FSchedule;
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
