#include "core/ZipCRC.h"

#include <array>
#include <atomic>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VUQ_CRC_CLMUL 1
#endif

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;  // reflected form of 0x04C11DB7

// Table[0] is the classic byte table; Table[k][b] is the register contribution of byte b followed by
// k zero bytes, so 32 bytes are folded in with 32 independent look-ups (slicing-by-32). Only the four
// look-ups of the first word wait for the register; the other 28 run ahead of it. With 16-byte steps that
// wait, not the look-ups, bounds the speed; 32-byte steps take 32 KiB of tables.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 32>;

constexpr CrcTables MakeTables()
{
    CrcTables t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][b] = c;
    }
    for (std::size_t k = 1; k < t.size(); ++k)
        for (std::uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}

constexpr CrcTables kTables = MakeTables();

std::uint32_t LoadLittleEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The look-ups of a word's four bytes when `after` bytes follow it in the step.
inline std::uint32_t LookUpWord(std::uint32_t w, std::size_t after)
{
    return kTables[after + 3][w & 0xFF] ^ kTables[after + 2][(w >> 8) & 0xFF] ^ kTables[after + 1][(w >> 16) & 0xFF] ^
           kTables[after][w >> 24];
}

// The same look-ups with each byte read from memory as an index of its own.
inline std::uint32_t LookUpBytes(const unsigned char* p, std::size_t after)
{
    return kTables[after + 3][p[0]] ^ kTables[after + 2][p[1]] ^ kTables[after + 1][p[2]] ^ kTables[after][p[3]];
}

// The register after `Words` more 32-bit words of the message. Splitting a word into bytes takes register
// work, reading the bytes one by one takes memory reads; the step alternates so both kinds of unit stay busy.
template <std::size_t Words>
inline std::uint32_t Step(std::uint32_t c, const unsigned char* p)
{
    std::uint32_t rest = 0;
    for (std::size_t i = 1; i < Words; ++i) {
        const std::size_t after = 4 * (Words - 1 - i);
        rest ^= i % 2 == 0 ? LookUpBytes(p + 4 * i, after) : LookUpWord(LoadLittleEndian32(p + 4 * i), after);
    }
    return rest ^ LookUpWord(LoadLittleEndian32(p) ^ c, 4 * (Words - 1));
}

std::uint32_t SliceBy32(std::uint32_t c, const unsigned char* p, std::size_t n)
{
    for (; n >= 32; p += 32, n -= 32) c = Step<8>(c, p);
    if (n >= 16) {
        c = Step<4>(c, p);
        p += 16;
        n -= 16;
    }
    for (; n >= 4; p += 4, n -= 4) c = Step<1>(c, p);
    for (; n > 0; --n) c = kTables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

std::atomic<bool> gCarrylessAllowed{true};

#ifdef VUQ_CRC_CLMUL

// Folding with carry-less multiplication. A 16-byte lane read little-endian holds 128 message bits in
// reflected order. Moving a lane T bits further along the message multiplies it by x^T; modulo the
// generator that is a product of each 64-bit half with x^(T+32) mod P (first half) or x^(T-32) mod P
// (second half), the 32 extra degrees making up for the reflected product landing one 32-bit word low.
// A constant is stored reflected in 33 bits (bit 0 is the x^32 place, always 0).
constexpr std::uint64_t FoldConstant(int exponent)
{
    std::uint64_t r = 1;  // x^0, normal bit order, degree below 32 after each step
    for (int i = 0; i < exponent; ++i) {
        r <<= 1;
        if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
    }
    std::uint64_t reflected = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (r & (1ull << bit)) reflected |= 1ull << (31 - bit);
    return reflected << 1;
}

constexpr std::uint64_t kFold512Hi = FoldConstant(512 + 32), kFold512Lo = FoldConstant(512 - 32);
constexpr std::uint64_t kFold128Hi = FoldConstant(128 + 32), kFold128Lo = FoldConstant(128 - 32);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i lane, __m128i constants, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00),
                                       _mm_clmulepi64_si128(lane, constants, 0x11)),
                         next);
}

// Folds whole 64-byte groups (n >= 64, a multiple of 64) into one lane and returns the register after them.
__attribute__((target("pclmul,sse2"))) std::uint32_t FoldBlocks(std::uint32_t c, const unsigned char* p, std::size_t n)
{
    auto load = [](const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Lo), static_cast<long long>(kFold512Hi));
    for (std::size_t at = 64; at < n; at += 64) {
        x0 = Fold(x0, k512, load(p + at));
        x1 = Fold(x1, k512, load(p + at + 16));
        x2 = Fold(x2, k512, load(p + at + 32));
        x3 = Fold(x3, k512, load(p + at + 48));
    }
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Lo), static_cast<long long>(kFold128Hi));
    x3 = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
    // The last lane now stands for everything so far; its register from zero is the register we want.
    alignas(16) unsigned char last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x3);
    return SliceBy32(0, last, sizeof last);
}

bool CarrylessInUse()
{
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return have && gCarrylessAllowed.load(std::memory_order_relaxed);
}

#endif

}  // namespace

void AccumulateCRC32(std::uint32_t& crc, const void* data, std::uint16_t len)
{
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t n = len;
    std::uint32_t c = crc;
#ifdef VUQ_CRC_CLMUL
    if (n >= 256 && CarrylessInUse()) {
        const std::size_t bulk = n & ~static_cast<std::size_t>(63);
        c = FoldBlocks(c, p, bulk);
        p += bulk;
        n -= bulk;
    }
#endif
    crc = SliceBy32(c, p, n);
}

void Crc32AllowCarrylessMultiply(bool allow) { gCarrylessAllowed.store(allow, std::memory_order_relaxed); }
