#include "core/BigIntRsa.h"

#include <algorithm>

#include "core/ConstantTime.h"
#include "core/Errors.h"
#include "core/Format.h"

namespace {

using Limb = std::uint64_t;
constexpr std::size_t kWordBits = 64;

// A binary text held as packed bits in reading order (the first bit is the most significant), 64 to a word.
// The block scheme works on it exactly as on a text of "0" and "1" characters, at a fraction of the cost.
class ZBitText {
public:
    explicit ZBitText(std::size_t size = 0) { Resize(size); }

    // The bits of a byte string, first byte first, each byte most significant bit first.
    static ZBitText OfBytes(const std::string& bytes)
    {
        ZBitText bits(bytes.size() * 8);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bits.words_[i / 8] |= Limb(static_cast<unsigned char>(bytes[i])) << (56 - 8 * (i % 8));
        return bits;
    }

    std::size_t Size() const { return size_; }
    void Resize(std::size_t size)
    {
        size_ = size;
        words_.resize((size + kWordBits - 1) / kWordBits, 0);
    }
    void Reserve(std::size_t size) { words_.reserve((size + kWordBits - 1) / kWordBits); }

    bool Bit(std::size_t i) const { return (words_[i / kWordBits] >> (kWordBits - 1 - i % kWordBits)) & 1; }

    // The position of the first 1 bit at or after from, or Size() when there is none.
    std::size_t FirstOne(std::size_t from) const
    {
        for (std::size_t w = from / kWordBits; w < words_.size(); ++w) {
            Limb word = words_[w];
            if (w == from / kWordBits) word &= ~Limb(0) >> (from % kWordBits);
            if (word) return std::min(size_, w * kWordBits + __builtin_clzll(word));
        }
        return size_;
    }

    // count (1 to 64) bits from pos, as a number.
    Limb Get(std::size_t pos, std::size_t count) const
    {
        const std::size_t w = pos / kWordBits;
        const unsigned __int128 pair = (static_cast<unsigned __int128>(words_[w]) << 64) |
                                       (w + 1 < words_.size() ? words_[w + 1] : 0);
        return Limb((pair << (pos % kWordBits)) >> (128 - count));
    }

    // Writes the low count (1 to 64) bits of value at pos, where the bits are still zero.
    void Put(std::size_t pos, Limb value, std::size_t count)
    {
        if (count < kWordBits) value &= (Limb(1) << count) - 1;
        const std::size_t w = pos / kWordBits;
        const unsigned __int128 pair = static_cast<unsigned __int128>(value) << (128 - count - pos % kWordBits);
        words_[w] |= Limb(pair >> 64);
        if (Limb(pair)) words_[w + 1] |= Limb(pair);
    }

    void CopyFrom(std::size_t pos, const ZBitText& source, std::size_t from, std::size_t count)
    {
        for (std::size_t done = 0; done < count; done += kWordBits) {
            std::size_t n = std::min(kWordBits, count - done);
            Put(pos + done, source.Get(from + done, n), n);
        }
    }

    // The width bits from pos as a number.
    ZBigInt Read(std::size_t pos, std::size_t width) const
    {
        ZBigInt x;
        x.Digits.assign(std::max<std::size_t>(1, (width + kWordBits - 1) / kWordBits), 0);
        for (std::size_t j = 0; j * kWordBits < width; ++j) {
            std::size_t n = std::min(kWordBits, width - j * kWordBits);
            x.Digits[j] = Get(pos + width - j * kWordBits - n, n);
        }
        while (x.Digits.size() > 1 && x.Digits.back() == 0) x.Digits.pop_back();
        return x;
    }

    // Writes the magnitude of x (below 2^width) left-padded with zeros to width bits at pos.
    void Write(std::size_t pos, const ZBigInt& x, std::size_t width)
    {
        for (std::size_t j = 0; j * kWordBits < width; ++j) {
            std::size_t n = std::min(kWordBits, width - j * kWordBits);
            Put(pos + width - j * kWordBits - n, j < x.Digits.size() ? x.Digits[j] : 0, n);
        }
    }

    // The bits from pos to the end as bytes, left-padded with zero bits to a whole byte.
    std::string Bytes(std::size_t from) const
    {
        const std::size_t count = size_ - from;
        std::string bytes;
        if (count == 0) return bytes;
        bytes.reserve((count + 7) / 8);
        const std::size_t head = count - 8 * ((count - 1) / 8);
        bytes += char(Get(from, head));
        for (std::size_t pos = from + head; pos < size_; pos += 8) bytes += char(Get(pos, 8));
        return bytes;
    }

private:
    ZBigDigits words_;
    std::size_t size_ = 0;
};

std::size_t BitCount(const ZBigInt& x)
{
    std::size_t n = x.Digits.size();
    while (n > 0 && x.Digits[n - 1] == 0) --n;
    return n == 0 ? 0 : n * kWordBits - __builtin_clzll(x.Digits[n - 1]);
}

// The bit count k of the modulus. Below 2 the blocks would hold no bits and the scheme could not advance.
std::size_t ModulusBits(const ZBigInt& mod)
{
    const std::size_t k = BitCount(mod);
    if (!mod.Positive || k < 2) throw EInvalidOperation("modulus below 2");
    return k;
}

}  // namespace

void RsaEncryptBytes(const std::string& text, const ZBigInt& exp, const ZBigInt& mod, std::string& result)
{
    const std::size_t k = ModulusBits(mod);
    const std::size_t blockBits = k - 1;
    const ZBitText plain = ZBitText::OfBytes(text);
    const std::size_t used = 3 + plain.Size();
    const std::size_t blocks = (used + blockBits - 1) / blockBits;

    ZBitText bits(blocks * blockBits);
    const std::size_t start = bits.Size() - used;
    bits.Put(start, 0b111, 3);
    bits.CopyFrom(start + 3, plain, 0, plain.Size());

    ZBitText cipher(blocks * k);
    for (std::size_t i = 0; i < blocks; ++i) {
        const ZBigInt m = bits.Read(i * blockBits, blockBits);
        if (m.IsZero()) continue;  // an all-zero block stays zero, without exponentiation
        ZBigInt c;
        BigPowerMod(m, exp, mod, c);
        cipher.Write(i * k, c, k);
    }
    // Drop the leading zero bits of the whole (one stays when all are zero).
    result = cipher.Bytes(std::min(cipher.FirstOne(0), cipher.Size() - 1));
}

void RsaDecryptBytes(const std::string& text, const ZBigInt& d, const ZBigInt& n, const ZBigInt& dp, const ZBigInt& dq,
                     const ZBigInt& p, const ZBigInt& q, std::string& result)
{
    const std::size_t k = ModulusBits(n);
    const ZBitText raw = ZBitText::OfBytes(text);
    const std::size_t first = raw.FirstOne(0);
    const std::size_t count = raw.Size() - first;
    const std::size_t blocks = (count + k - 1) / k;
    ZBitText bits(blocks * k);
    bits.CopyFrom(bits.Size() - count, raw, first, count);

    // For the Chinese-remainder path: m = (m mod p) * a + (m mod q) * b (mod n), with a = q * (q^-1 mod p),
    // which is 1 mod p and 0 mod q, and b = p * (p^-1 mod q), which is 0 mod p and 1 mod q and so equals
    // pq + 1 - a (mod pq). Without the inverses (p and q not coprime) both stay zero. When n = pq, as for
    // every sound key, that sum is the one number below pq with those two residues, which Garner's form
    // m = mq + q * ((mp - mq) * (q^-1 mod p) mod p) gives at less cost.
    //
    // Every step that handles the private exponent, the factors or what is derived from them runs in constant
    // time. A modulus the factors do not multiply to is no key: its sum runs in variable time.
    const bool crt = d.IsEmpty();
    ZBigInt a, b, qInverse;
    bool garner = false;
    if (crt) {
        BigInverseModSecret(q, p, qInverse);
        if (!qInverse.IsEmpty()) {
            // An odd n = pq has odd factors, which Garner's form needs.
            garner = p.Positive && q.Positive && (n.Digits[0] & 1) && BigIsProduct(n, p, q);
            if (!garner) {
                ZBigInt pq;
                BigMultiply(p, q, pq);
                BigMultiply(q, qInverse, a);
                BigSubtract(pq, a, b);
                BigAdd(b, ZBigInt(1), b);
                BigMod(b, pq, b);
            }
        }
    }

    auto decryptBlock = [&](const ZBigInt& c, ZBigInt& m) {
        if (!crt) {
            BigPowerModSecret(c, d, n, m);
        } else if (garner) {
            BigPowerModCrt(c, dp, p, dq, q, qInverse, m);
        } else {
            ZBigInt mp, mq;
            BigPowerModSecret(c, dp, p, mp);
            BigPowerModSecret(c, dq, q, mq);
            BigMultiply(mp, a, mp);
            BigMultiply(mq, b, mq);
            BigAdd(mp, mq, m);
            BigMod(m, n, m);
        }
        // The recovered block is the caller's text from here on: the block layout below reads its bits.
        CtPublic(m.Digits.data(), m.Digits.size() * sizeof(m.Digits[0]));
    };

    ZBitText plain;
    plain.Reserve(blocks * (k - 1));
    for (std::size_t i = 0; i < blocks; ++i) {
        const ZBigInt c = bits.Read(i * k, k);
        ZBigInt m(0);  // an all-zero block stays zero
        if (!c.IsZero()) decryptBlock(c, m);
        // m in binary, left-padded to a multiple of k - 1 bits.
        const std::size_t width = (std::max<std::size_t>(1, BitCount(m)) + k - 2) / (k - 1) * (k - 1);
        const std::size_t at = plain.Size();
        plain.Resize(at + width);
        plain.Write(at, m, width);
    }

    // Skip to the first "111" (or to the last three bits), then past it.
    std::size_t at = 0;
    while (plain.Size() - at > 3) {
        if (!plain.Bit(at))
            at = std::min(plain.FirstOne(at), plain.Size() - 3);
        else if (plain.Bit(at + 1) && plain.Bit(at + 2))
            break;
        else
            ++at;
    }
    result = plain.Bytes(std::min(at + 3, plain.Size()));
}

namespace {

// 4096 bits take 1234 decimal digits.
constexpr std::size_t kMinKeyBits = 256, kMaxKeyBits = 4096, kMaxKeyDigits = 1234;

bool DecimalDigitsOnly(const std::string& text)
{
    return !text.empty() && text.size() <= kMaxKeyDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string RsaPublicKeyProblem(const std::string& exponent, const std::string& modulus, ZBigInt& e, ZBigInt& n)
{
    if (modulus.empty()) return "no modulus";
    if (exponent.empty()) return "no exponent";
    if (!DecimalDigitsOnly(exponent) || !DecimalDigitsOnly(modulus)) return "not a decimal number";
    ZBigInt exp = BigFromDecimal(exponent), mod = BigFromDecimal(modulus);
    const std::size_t bits = mod.IsZero() ? 0 : BigToBinaryText(mod).size();
    if (bits < kMinKeyBits || bits > kMaxKeyBits) return "modulus of " + std::to_string(bits) + " bits";
    if ((mod.Digits[0] & 1) == 0) return "even modulus";
    // BigCompareMagnitude: 0 when the first is larger, 1 when it is smaller.
    if (BigCompareMagnitude(exp, ZBigInt(1)) != 0 || BigCompareMagnitude(exp, mod) != 1) return "exponent out of range";
    e = std::move(exp);
    n = std::move(mod);
    return std::string();
}
