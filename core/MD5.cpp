#include "core/MD5.h"

#include <cstdint>
#include <cstring>

#include "core/HashBase.h"
#include "core/SecureWipe.h"

namespace {

// The integer part of 2^32 * |sin(i + 1)|.
const std::uint32_t kSine[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Left rotations of each round, four per round.
const unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void Compress(std::uint32_t state[4], const unsigned char* block)
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = block[4 * i] | std::uint32_t(block[4 * i + 1]) << 8 | std::uint32_t(block[4 * i + 2]) << 16 |
               std::uint32_t(block[4 * i + 3]) << 24;
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        int round = i / 16;
        std::uint32_t f;
        int k;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            k = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = 7 * i % 16;
            break;
        }
        std::uint32_t t = d;
        d = c;
        c = b;
        b = b + RotateLeft32(a + f + kSine[i] + x[k], kShift[round][i % 4]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    SecureWipe(x, sizeof x);
}

}  // namespace

void MD5Digest(const void* data, std::size_t size, unsigned char digest[16])
{
    std::uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    const unsigned char* in = static_cast<const unsigned char*>(data);
    std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    for (; size >= 64; in += 64, size -= 64) Compress(state, in);
    // The padding: 0x80, zeros to 56 bytes of the block, then the length in bits, low byte first.
    unsigned char tail[128] = {};
    std::memcpy(tail, in, size);
    tail[size] = 0x80;
    std::size_t length = size < 56 ? 64 : 128;
    for (int i = 0; i < 8; ++i) tail[length - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    Compress(state, tail);
    if (length == 128) Compress(state, tail + 64);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(state[i] >> (8 * j));
    SecureWipe(tail, sizeof tail);
    SecureWipe(state, sizeof state);
}
