// The conversions of BigInt.h between numbers, binary and decimal texts, Base64 texts and byte strings.
#include "core/BigInt.h"

#include <utility>

#include "core/Errors.h"
#include "core/bigint/Magnitude.h"

using namespace bigint;

std::string BytesToBinaryText(const std::string& bytes)
{
    std::string text;
    text.reserve(bytes.size() * 8);
    for (unsigned char c : bytes)
        for (int bit = 7; bit >= 0; --bit) text += (c >> bit) & 1 ? '1' : '0';
    return text;
}

std::uint8_t BinaryText8ToByte(std::string_view eight)
{
    std::uint8_t value = 0;
    for (char c : eight.substr(0, 8)) value = std::uint8_t((value << 1) | (c == '1'));
    return value;
}

std::string BinaryTextToBytes(std::string_view text)
{
    std::string bytes;
    bytes.reserve((text.size() + 7) / 8);
    // The first group is the one the left padding shortens.
    std::size_t head = text.size() % 8;
    if (head) bytes += char(BinaryText8ToByte(text.substr(0, head)));
    for (std::size_t i = head; i < text.size(); i += 8) bytes += char(BinaryText8ToByte(text.substr(i, 8)));
    return bytes;
}

namespace {

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// d := d * mul + add.
void MulAddLimb(ZBigDigits& d, Limb mul, Limb add)
{
    Limb carry = add;
    for (Limb& x : d) {
        DLimb p = DLimb(x) * mul + carry;
        x = Limb(p);
        carry = Limb(p >> 64);
    }
    if (carry) d.push_back(carry);
}

}  // namespace

std::string Base64TextToBytes(std::string_view text)
{
    std::size_t fill = 0;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        fill = 2;
    else if (!text.empty() && text.back() == '=')
        fill = 1;
    std::size_t count = 0;
    for (char c : text) count += Base64Value(c) >= 0;
    const std::size_t bits = 6 * count > 2 * fill ? 6 * count - 2 * fill : 0;

    std::string bytes;
    bytes.reserve(bits / 8);
    std::uint32_t acc = 0;
    int accBits = 0;
    for (char c : text) {
        if (bytes.size() == bits / 8) break;
        int v = Base64Value(c);
        if (v < 0) continue;
        acc = (acc << 6) | std::uint32_t(v);
        accBits += 6;
        if (accBits >= 8) {
            accBits -= 8;
            bytes += char((acc >> accBits) & 0xFF);
        }
    }
    return bytes;
}

ZBigInt BigFromBinaryText(std::string_view text)
{
    ZBigDigits d(text.size() / kLimbBits + 1, 0);
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[text.size() - 1 - i] == '1') d[i / kLimbBits] |= Limb(1) << (i % kLimbBits);
    ZBigInt r;
    Assign(r, std::move(d), true);
    return r;
}

std::string BigToBinaryText(const ZBigInt& x)
{
    const Mag a = MagOf(x);
    const std::size_t bits = BitLength(a);
    if (bits == 0) return "0";
    std::string text(bits, '0');
    for (std::size_t i = 0; i < bits; ++i)
        if (TestBit(a, bits - 1 - i)) text[i] = '1';
    return text;
}

ZBigInt BigFromBytes(const std::string& bytes)
{
    ZBigDigits d(bytes.size() / 8 + 1, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        d[i / 8] |= Limb(static_cast<unsigned char>(bytes[bytes.size() - 1 - i])) << (8 * (i % 8));
    ZBigInt r;
    Assign(r, std::move(d), true);
    return r;
}

ZBigInt BigFromDecimal(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] != '-' && !IsDigit(text[i])) ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    // Nineteen digits at a time: 10^19 < 2^64.
    ZBigDigits d{0};
    Limb chunk = 0, scale = 1;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i])) throw EConvertError("not a decimal number");
        chunk = chunk * 10 + Limb(text[i] - '0');
        scale *= 10;
        if (scale == 10000000000000000000ull) {
            MulAddLimb(d, scale, chunk);
            chunk = 0;
            scale = 1;
        }
    }
    if (scale > 1) MulAddLimb(d, scale, chunk);
    ZBigInt r;
    Assign(r, std::move(d), !negative);
    return r;
}
