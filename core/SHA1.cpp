#include "core/SHA1.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VUQ_SHA1_EXTENSIONS 1
#endif
// The vector schedule keeps its vectors in registers, of which only 64-bit processors have enough: elsewhere
// they would be spilled, message words and all, to the stack.
#if defined(__x86_64__)
#define VUQ_SHA1_VECTOR_SCHEDULE 1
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
// The same function as two disjoint halves added, for processors with ANDN (BMI1), which takes one copy of a
// variable fewer.
struct XChooseAndNot : XChoose {
    static std::uint32_t F(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & c) + (~b & d); }
};
struct XParity1 {
    static constexpr std::uint32_t K = 0x6ED9EBA1;
    static std::uint32_t F(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
};
// Bits where b and c agree, plus d's where they differ: two disjoint halves added, which the rounds can add to
// e one after the other instead of waiting for both.
struct XMajority {
    static constexpr std::uint32_t K = 0x8F1BBCDC;
    static std::uint32_t F(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & c) + (d & (b ^ c)); }
};
struct XParity2 {
    static constexpr std::uint32_t K = 0xCA62C1D6;
    static std::uint32_t F(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
};

// The constant of round t.
constexpr std::uint32_t RoundConstant(int t)
{
    return t < 20 ? XChoose::K : t < 40 ? XParity1::K : t < 60 ? XMajority::K : XParity2::K;
}

// One round with the working variables renamed instead of moved: only e and b change. wk is the round's
// message word plus its constant.
template <class G>
inline void Round(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d, std::uint32_t& e,
                  std::uint32_t wk)
{
    e = (e + wk + G::F(b, c, d)) + RotateLeft32(a, 5);
    b = RotateLeft32(b, 30);
}

// The message schedule in a ring of 16 words: word t for t >= 16.
inline std::uint32_t Expand(std::uint32_t* w, int t)
{
    std::uint32_t v = RotateLeft32(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = v;
    return v;
}

// Twenty rounds of one group, five at a time so the names come round to where they started; wk(t) gives
// round t's message word plus the group's constant.
template <class G, int First, class Words>
inline __attribute__((always_inline)) void Group(Words&& wk, std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                                                 std::uint32_t& d, std::uint32_t& e)
{
#pragma GCC unroll 4
    for (int t = First; t < First + 20; t += 5) {
        Round<G>(a, b, c, d, e, wk(t));
        Round<G>(e, a, b, c, d, wk(t + 1));
        Round<G>(d, e, a, b, c, wk(t + 2));
        Round<G>(c, d, e, a, b, wk(t + 3));
        Round<G>(b, c, d, e, a, wk(t + 4));
    }
}

// The 80 rounds on the chaining words, wk as in Group; Choose is the first group's function.
template <class Choose = XChoose, class Words>
inline __attribute__((always_inline)) void Rounds80(std::uint32_t* hash, Words&& wk)
{
    std::uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];
    Group<Choose, 0>(wk, a, b, c, d, e);
    Group<XParity1, 20>(wk, a, b, c, d, e);
    Group<XMajority, 40>(wk, a, b, c, d, e);
    Group<XParity2, 60>(wk, a, b, c, d, e);
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
}

// The portable compression function, with the message schedule worked out round by round in a ring of 16
// words (w).
void CompressPortable(std::uint32_t* hash, std::uint32_t* w, const unsigned char* block)
{
    for (int i = 0; i < 16; ++i) w[i] = LoadBig32(block + 4 * i);
    Rounds80(hash, [w](int t) { return (t < 16 ? w[t] : Expand(w, t)) + RoundConstant(t); });
}

std::atomic<bool> gAllowShaExtensions{true};
std::atomic<bool> gAllowWideSchedule{true};
std::atomic<bool> gAllowVectorSchedule{true};

#ifdef VUQ_SHA1_VECTOR_SCHEDULE

// SSSE3 for the schedule; BMI1 and BMI2 (ANDN and RORX) take copies of variables out of the rounds.
#define VUQ_SSSE3_TARGET __attribute__((target("ssse3,bmi,bmi2")))

// Each 32-bit lane rotated left by n.
template <int N>
VUQ_SSSE3_TARGET inline __m128i RotateLanes(__m128i x)
{
    return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
}

// The message schedule of one block in vectors of four words, worked out sixteen rounds ahead of the rounds
// that read it, each word with its round's constant added: the values wk[t] = W[t] + K of the scalar rounds, kept
// in wk (80 words). v[k] holds W[4k .. 4k + 3] (the first in the lowest lane). For t below 32,
// W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]): the top lane's W[t-3] is the lowest lane's result, so it is
// taken as 0 and its share, rol1(W[t]), is added in afterwards. From t = 32 on, the same recurrence applied to
// itself gives W[t] = rol2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]), which reaches no further than six words
// back, so four lanes need no correction.
struct XVectorSchedule {
    __m128i v[20];
    std::uint32_t* wk;

    VUQ_SSSE3_TARGET inline void Store(int k)
    {
        const __m128i key = _mm_set1_epi32(static_cast<int>(RoundConstant(4 * k)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(wk + 4 * k), _mm_add_epi32(v[k], key));
        // The rounds read the words back from memory, which folds each read into an addition; the compiler
        // would otherwise take them out of the vector one by one with shuffles.
        __asm__("" : "+r"(wk));
    }

    VUQ_SSSE3_TARGET inline void Start(const unsigned char* block)
    {
        const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);  // each word's bytes reversed
        // Unrolled, as every loop over v must be, so that v stays in registers and no message word is left
        // on the stack.
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            v[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k)), swap);
            Store(k);
        }
    }

    VUQ_SSSE3_TARGET inline void Expand(int k)
    {
        if (k < 8) {
            const __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_srli_si128(v[k - 1], 4), v[k - 2]),
                                            _mm_xor_si128(_mm_alignr_epi8(v[k - 3], v[k - 4], 8), v[k - 4]));
            const __m128i w = RotateLanes<1>(x);
            v[k] = _mm_xor_si128(w, RotateLanes<1>(_mm_slli_si128(w, 12)));
        } else {
            const __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_alignr_epi8(v[k - 1], v[k - 2], 8), v[k - 4]),
                                            _mm_xor_si128(v[k - 7], v[k - 8]));
            v[k] = RotateLanes<2>(x);
        }
        Store(k);
    }

    // Round t's word; the first round of four works out the words of the rounds sixteen further on.
    VUQ_SSSE3_TARGET inline std::uint32_t operator()(int t)
    {
        if (t % 4 == 0 && t / 4 + 4 < 20) Expand(t / 4 + 4);
        return wk[t];
    }
};

// The compression function with the message schedule in vectors over count blocks; wk holds 80 words. The
// chaining words stay in registers from one block to the next instead of going through memory.
VUQ_SSSE3_TARGET void CompressWithVectorSchedule(std::uint32_t* hash, std::uint32_t* wk, const unsigned char* blocks,
                                                 std::size_t count)
{
    std::uint32_t h[5] = {hash[0], hash[1], hash[2], hash[3], hash[4]};
    for (; count > 0; --count, blocks += 64) {
        XVectorSchedule schedule;
        schedule.wk = wk;
        schedule.Start(blocks);
        Rounds80<XChooseAndNot>(h, schedule);
    }
    std::copy(h, h + 5, hash);
}

// AVX2 for the schedule of two blocks at once, BMI1 and BMI2 as above.
#define VUQ_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))

template <int N>
VUQ_AVX2_TARGET inline __m256i RotateLanes(__m256i x)
{
    return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}

// The message schedules of two consecutive blocks worked out together, one block in each 128-bit half of
// vectors of eight words, with the steps of XVectorSchedule (whose byte shifts and alignments stay within each
// half): the schedule is paid once for two blocks. wk holds 160 words, for each k block 0's W[4k .. 4k + 3]
// plus K, then block 1's; the first block's rounds read theirs as they work the schedule out sixteen rounds
// ahead, the second block's rounds find all of theirs stored.
struct XTwoBlockSchedule {
    __m256i v[20];
    std::uint32_t* wk;

    VUQ_AVX2_TARGET inline void Store(int k)
    {
        const __m256i key = _mm256_set1_epi32(static_cast<int>(RoundConstant(4 * k)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(wk + 8 * k), _mm256_add_epi32(v[k], key));
        __asm__("" : "+r"(wk));  // the rounds read the words back from memory, as in XVectorSchedule
    }

    VUQ_AVX2_TARGET inline void Start(const unsigned char* blocks)
    {
        const __m256i swap = _mm256_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL, 0x0c0d0e0f08090a0bLL,
                                               0x0405060700010203LL);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const __m256i both = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(blocks + 64 + 16 * k),
                                                     reinterpret_cast<const __m128i*>(blocks + 16 * k));
            v[k] = _mm256_shuffle_epi8(both, swap);
            Store(k);
        }
    }

    VUQ_AVX2_TARGET inline void Expand(int k)
    {
        if (k < 8) {
            const __m256i x = _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_si256(v[k - 1], 4), v[k - 2]),
                                               _mm256_xor_si256(_mm256_alignr_epi8(v[k - 3], v[k - 4], 8), v[k - 4]));
            const __m256i w = RotateLanes<1>(x);
            v[k] = _mm256_xor_si256(w, RotateLanes<1>(_mm256_slli_si256(w, 12)));
        } else {
            const __m256i x = _mm256_xor_si256(_mm256_xor_si256(_mm256_alignr_epi8(v[k - 1], v[k - 2], 8), v[k - 4]),
                                               _mm256_xor_si256(v[k - 7], v[k - 8]));
            v[k] = RotateLanes<2>(x);
        }
        Store(k);
    }

    // The first block's word of round t, as XVectorSchedule's.
    VUQ_AVX2_TARGET inline std::uint32_t operator()(int t)
    {
        if (t % 4 == 0 && t / 4 + 4 < 20) Expand(t / 4 + 4);
        return wk[8 * (t / 4) + t % 4];
    }
};

// The compression function over pairs of consecutive blocks (128 bytes each) with the schedules of each pair
// worked out together; wk holds 160 words. The chaining words stay in registers, as above.
VUQ_AVX2_TARGET void CompressPairsWithWideSchedule(std::uint32_t* hash, std::uint32_t* wk, const unsigned char* blocks,
                                                   std::size_t pairs)
{
    std::uint32_t h[5] = {hash[0], hash[1], hash[2], hash[3], hash[4]};
    for (; pairs > 0; --pairs, blocks += 128) {
        XTwoBlockSchedule schedule;
        schedule.wk = wk;
        schedule.Start(blocks);
        Rounds80<XChooseAndNot>(h, schedule);
        Rounds80<XChooseAndNot>(h, [wk](int t) { return wk[8 * (t / 4) + 4 + t % 4]; });
    }
    std::copy(h, h + 5, hash);
}

// AVX and OSXSAVE in leaf 1, the operating system saving the vector registers' full width (XCR0's SSE and
// AVX state bits, read with XGETBV), AVX2, BMI1 and BMI2 in leaf 7.
bool HaveWideSchedule()
{
    static const bool have = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
        unsigned xcr0 = 0, xcr0High = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
        if ((xcr0 & 0x6) != 0x6) return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) && (b & bit_BMI) && (b & bit_BMI2);
    }();
    return have;
}

// SSSE3 in leaf 1, BMI1 and BMI2 in leaf 7.
bool HaveVectorSchedule()
{
    static const bool have = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3)) return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_BMI) && (b & bit_BMI2);
    }();
    return have;
}

#endif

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

void Sha1AllowWideSchedule(bool allow) { gAllowWideSchedule.store(allow, std::memory_order_relaxed); }

void Sha1AllowVectorSchedule(bool allow) { gAllowVectorSchedule.store(allow, std::memory_order_relaxed); }

ZSha1::ZSha1() : ZHashBase("SHA1", 160) { Wipe(); }

ZSha1::~ZSha1()
{
    if (FInitialized) Wipe();
}

void ZSha1::StartDigest()
{
    // An object that is not initialized was wiped when it was made, finished or wiped.
    if (FInitialized) Wipe();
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

void ZSha1::Compress(const unsigned char* blocks, std::size_t count)
{
#ifdef VUQ_SHA1_EXTENSIONS
    if (HaveShaExtensions() && gAllowShaExtensions.load(std::memory_order_relaxed)) {
        for (; count > 0; --count, blocks += 64) CompressWithExtensions(FHash, blocks);
        return;
    }
#endif
#ifdef VUQ_SHA1_VECTOR_SCHEDULE
    // Pairs of blocks on the wide schedule, an odd last block on the next path down.
    if (HaveWideSchedule() && gAllowWideSchedule.load(std::memory_order_relaxed)) {
        CompressPairsWithWideSchedule(FHash, FSchedule, blocks, count / 2);
        blocks += count / 2 * 128;
        count %= 2;
    }
    if (HaveVectorSchedule() && gAllowVectorSchedule.load(std::memory_order_relaxed)) {
        CompressWithVectorSchedule(FHash, FSchedule, blocks, count);
        return;
    }
#endif
    for (; count > 0; --count, blocks += 64) CompressPortable(FHash, FSchedule, blocks);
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
        Compress(FBuffer, 1);
        FIndex = 0;
    }
    Compress(in, size / 64);
    in += size / 64 * 64;
    size %= 64;
    if (size > 0) std::memcpy(FBuffer, in, size);
    FIndex = static_cast<std::uint32_t>(size);
}

void ZSha1::Finish(void* digest)
{
    CheckInitialized();
    FBuffer[FIndex++] = 0x80;
    if (FIndex > 56) {
        std::memset(FBuffer + FIndex, 0, 64 - FIndex);
        Compress(FBuffer, 1);
        FIndex = 0;
    }
    std::memset(FBuffer + FIndex, 0, 56 - FIndex);
    StoreBig32(FBuffer + 56, static_cast<std::uint32_t>(FLengthBits >> 32));
    StoreBig32(FBuffer + 60, static_cast<std::uint32_t>(FLengthBits));
    Compress(FBuffer, 1);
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
