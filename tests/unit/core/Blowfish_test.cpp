#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/Blowfish.h"
#include "core/Errors.h"
#include "core/SHA1.h"
#include "support/VectorFile.h"

namespace {

using Order = XBlowfishByteOrder;

std::string EncryptBlock(ZBlowfish& bf, const std::string& block)
{
    std::string out(8, '\0');
    bf.EncryptBlock(block.data(), out.data());
    return out;
}

std::string DecryptBlock(ZBlowfish& bf, const std::string& block)
{
    std::string out(8, '\0');
    bf.DecryptBlock(block.data(), out.data());
    return out;
}

std::string Xor(const std::string& a, const std::string& b)
{
    std::string out(a.size(), '\0');
    XorBytes(a.data(), b.data(), out.data(), a.size());
    return out;
}

std::string Cbc(ZBlowfish& bf, const std::string& in, bool encrypt)
{
    std::string out(in.size(), '\0');
    if (encrypt)
        bf.EncryptCBCBuffer(in.data(), out.data(), in.size());
    else
        bf.DecryptCBCBuffer(in.data(), out.data(), in.size());
    return out;
}

// The same block with each 32-bit half reversed: what the other byte order reads as the same words.
std::string SwapHalves(std::string b)
{
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[7]);
    std::swap(b[5], b[6]);
    return b;
}

std::string Message(std::size_t n)
{
    std::string m;
    for (std::size_t i = 0; i < n; ++i) m += static_cast<char>(i * 29 + 3);
    return m;
}

void ExpectError(const std::function<void()>& call, const char* text)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const EVuqError& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

// pi's fractional hexadecimal digits by Machin's formula, pi = 16 atan(1/5) - 4 atan(1/239), in fixed point:
// word 0 the whole part, then 32 bits a word.
class XFixed {
public:
    explicit XFixed(std::size_t words) : FWords(words, 0) {}
    static XFixed Reciprocal(std::size_t words, std::uint32_t x)
    {
        XFixed r(words);
        r.FWords[0] = 1;
        r.Divide(x);
        return r;
    }
    void Divide(std::uint32_t d)
    {
        std::uint64_t rest = 0;
        for (std::uint32_t& w : FWords) {
            std::uint64_t v = rest << 32 | w;
            w = static_cast<std::uint32_t>(v / d);
            rest = v % d;
        }
    }
    XFixed Divided(std::uint32_t d) const
    {
        XFixed r = *this;
        r.Divide(d);
        return r;
    }
    void Add(const XFixed& o, bool subtract)
    {
        std::int64_t carry = 0;
        for (std::size_t i = FWords.size(); i-- > 0;) {
            std::int64_t v = static_cast<std::int64_t>(FWords[i]) +
                             (subtract ? -std::int64_t(o.FWords[i]) : std::int64_t(o.FWords[i])) + carry;
            FWords[i] = static_cast<std::uint32_t>(v);
            carry = v >> 32;
        }
    }
    void Multiply(std::uint32_t m)
    {
        std::uint64_t carry = 0;
        for (std::size_t i = FWords.size(); i-- > 0;) {
            std::uint64_t v = std::uint64_t(FWords[i]) * m + carry;
            FWords[i] = static_cast<std::uint32_t>(v);
            carry = v >> 32;
        }
    }
    bool IsZero() const
    {
        for (std::uint32_t w : FWords)
            if (w) return false;
        return true;
    }
    std::uint32_t Word(std::size_t i) const { return FWords[i]; }

private:
    std::vector<std::uint32_t> FWords;
};

XFixed ArcTanReciprocal(std::size_t words, std::uint32_t x)
{
    XFixed sum(words), power = XFixed::Reciprocal(words, x);
    for (std::uint32_t n = 1; !power.IsZero(); n += 2) {
        sum.Add(power.Divided(n), (n / 2) % 2 == 1);
        power.Divide(x * x);
    }
    return sum;
}

}  // namespace

TEST(Blowfish, InitialScheduleIsPi)
{
    const std::size_t count = 18 + 4 * 256, guard = 4;
    XFixed pi = ArcTanReciprocal(1 + count + guard, 5);
    pi.Multiply(4);
    XFixed small = ArcTanReciprocal(1 + count + guard, 239);
    pi.Add(small, true);
    pi.Multiply(4);
    ASSERT_EQ(pi.Word(0), 3u);
    const std::uint32_t* table = BlowfishPiSchedule.P;
    static_assert(sizeof(XBlowfishSchedule) == 4 * (18 + 4 * 256));
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(table[i], pi.Word(1 + i)) << "word " << i;
    EXPECT_EQ(BlowfishPiSchedule.P[0], 0x243F6A88u);
    EXPECT_EQ(BlowfishPiSchedule.P[17], 0x8979FB1Bu);
    EXPECT_EQ(BlowfishPiSchedule.S[0][0], 0xD1310BA6u);
    EXPECT_EQ(BlowfishPiSchedule.S[3][255], 0x3AC372E6u);
}

TEST(Blowfish, PublishedEcbVectors)
{
    auto vectors = ReadVectorFile("blowfish_ecb.txt");
    ASSERT_EQ(vectors.size(), 34u);
    for (const XVectorLine& v : vectors) {
        SCOPED_TRACE("blowfish_ecb.txt line " + std::to_string(v.Line));
        std::string key = FieldBytes(v.Fields.at(0)), plain = FieldBytes(v.Fields.at(1));
        ZBlowfish bf;
        bf.InitKey(key.data(), 64);
        EXPECT_EQ(BytesToHex(EncryptBlock(bf, plain)), v.Fields.at(2));
        EXPECT_EQ(BytesToHex(DecryptBlock(bf, FieldBytes(v.Fields.at(2)))), v.Fields.at(1));
    }
}

TEST(Blowfish, PublishedSetKeyVectors)
{
    auto vectors = ReadVectorFile("blowfish_setkey.txt");
    ASSERT_EQ(vectors.size(), 24u);
    std::string plain = HexToBytes("FEDCBA9876543210");
    for (const XVectorLine& v : vectors) {
        SCOPED_TRACE("blowfish_setkey.txt line " + std::to_string(v.Line));
        std::string key = FieldBytes(v.Fields.at(0));
        ZBlowfish bf;
        bf.InitKey(key.data(), static_cast<std::int32_t>(key.size() * 8));
        EXPECT_EQ(BytesToHex(EncryptBlock(bf, plain)), v.Fields.at(1));
    }
}

// Keyed from a text or from bytes and an IV; whole-block vectors, and the tail cases by their golden bytes.
TEST(Blowfish, CbcVectors)
{
    auto vectors = ReadVectorFile("blowfish_cbc.txt");
    ASSERT_GE(vectors.size(), 5u);
    for (const XVectorLine& v : vectors) {
        SCOPED_TRACE("blowfish_cbc.txt line " + std::to_string(v.Line));
        ZBlowfish bf;
        std::size_t at;
        if (v.Fields.at(0) == "key") {
            std::string key = FieldBytes(v.Fields.at(1)), iv = FieldBytes(v.Fields.at(2));
            bf.InitKey(key.data(), static_cast<std::int32_t>(key.size() * 8), iv.data());
            at = 3;
        } else {
            bf.InitFromText(FieldBytes(v.Fields.at(1)));
            at = 2;
        }
        std::string plain = FieldBytes(v.Fields.at(at)), cipher = FieldBytes(v.Fields.at(at + 1));
        EXPECT_EQ(BytesToHex(Cbc(bf, plain, true)), BytesToHex(cipher));
        bf.RestartChain();
        EXPECT_EQ(BytesToHex(Cbc(bf, cipher, false)), BytesToHex(plain));
    }
}

// The mode, built from single blocks: whole blocks chain, a tail is XORed with E(chain), no padding.
TEST(Blowfish, CbcTailRuleForEveryLengthAndOrder)
{
    for (Order order : {Order::BigEndian, Order::LittleEndian}) {
        for (std::size_t n = 0; n <= 26; ++n) {
            ZBlowfish bf(order);
            bf.InitFromText("session key text");
            std::string iv = EncryptBlock(bf, std::string(8, '\xFF'));
            std::string plain = Message(n), expected, cv = iv;
            std::size_t whole = n / 8 * 8;
            for (std::size_t i = 0; i < whole; i += 8) {
                cv = EncryptBlock(bf, Xor(plain.substr(i, 8), cv));
                expected += cv;
            }
            expected += Xor(plain.substr(whole), EncryptBlock(bf, cv).substr(0, n - whole));
            std::string cipher = Cbc(bf, plain, true);
            EXPECT_EQ(BytesToHex(cipher), BytesToHex(expected)) << n;
            EXPECT_EQ(cipher.size(), n);

            bf.InitFromText("session key text");
            EXPECT_EQ(Cbc(bf, cipher, false), plain) << n;
            // Out may be In.
            bf.InitFromText("session key text");
            std::string inPlace = cipher;
            bf.DecryptCBCBuffer(inPlace.data(), inPlace.data(), inPlace.size());
            EXPECT_EQ(inPlace, plain) << n;
        }
    }
}

// A message with a whole block moves the chain on, so the next one must start from a fresh key; a shorter
// message leaves the chain at the IV.
TEST(Blowfish, ChainLeftFromAnEarlierMessage)
{
    for (std::size_t n : {1, 5, 8, 13, 40}) {
        ZBlowfish bf;
        bf.InitFromText("k");
        std::string cipher = Cbc(bf, Message(n), true);
        EXPECT_EQ(Cbc(bf, cipher, false) == Message(n), n < 8) << n;
        bf.InitFromText("k");
        EXPECT_EQ(Cbc(bf, cipher, false), Message(n)) << n;
    }
}

TEST(Blowfish, SameKeyTextAndFirstBlockGiveTheSameFirstCipherBlock)
{
    ZBlowfish bf;
    bf.InitFromText("one-time key");
    std::string a = Cbc(bf, "12345678 and the rest", true);
    bf.InitFromText("one-time key");
    std::string b = Cbc(bf, "12345678 but other text", true);
    EXPECT_EQ(a.substr(0, 8), b.substr(0, 8));
    EXPECT_NE(a.substr(8, 8), b.substr(8, 8));
}

// InitFromText: the 160-bit SHA-1 digest of the text as key, IV = E(FF x 8).
TEST(Blowfish, InitFromTextIsSha1KeyAndDefaultIv)
{
    const std::string text = "0123456789abcdef0123456789abcdef";
    unsigned char digest[20];
    SHA1Digest(text.data(), text.size(), digest);

    ZBlowfish fromText, fromBytes;
    fromText.InitFromText(text);
    fromBytes.InitKey(digest, 160);
    std::string iv = EncryptBlock(fromBytes, std::string(8, '\xFF'));
    ZBlowfish withIv;
    withIv.InitKey(digest, 160, iv.data());
    std::string plain = Message(21);
    std::string c1 = Cbc(fromText, plain, true);
    EXPECT_EQ(c1, Cbc(fromBytes, plain, true));
    EXPECT_EQ(c1, Cbc(withIv, plain, true));
}

// The little-endian reading sees each half byte-reversed; the cipher on the words is the same one.
TEST(Blowfish, LittleEndianOrderReadsTheHalvesReversed)
{
    for (const XVectorLine& v : ReadVectorFile("blowfish_ecb.txt")) {
        std::string key = FieldBytes(v.Fields.at(0));
        ZBlowfish little(Order::LittleEndian);
        little.InitKey(key.data(), 64);
        EXPECT_EQ(BytesToHex(EncryptBlock(little, SwapHalves(FieldBytes(v.Fields.at(1))))),
                  BytesToHex(SwapHalves(FieldBytes(v.Fields.at(2)))));
    }
}

TEST(Blowfish, KeySizes)
{
    std::string key(56, '\x5A');
    for (std::int32_t bits : {0, 4, 452, 456, -8, 12, 7}) {
        ZBlowfish bf;
        ExpectError([&] { bf.InitKey(key.data(), bits); },
                    ("Blowfish: Invalid key size - " + std::to_string(bits)).c_str());
        EXPECT_FALSE(bf.Initialized());
    }
    for (std::int32_t bits : {8, 64, 160, 448}) {
        ZBlowfish bf;
        bf.InitKey(key.data(), bits);
        EXPECT_TRUE(bf.Initialized());
    }
    ZBlowfish bf;
    EXPECT_EQ(bf.Algorithm(), "Blowfish");
    EXPECT_EQ(bf.BlockSize(), 64);
    EXPECT_EQ(bf.MaxKeySize(), 448);
}

TEST(Blowfish, NotInitializedBeforeKeyAndAfterWipe)
{
    ZBlowfish bf;
    char buf[16] = {};
    auto all = [&] {
        ExpectError([&] { bf.EncryptBlock(buf, buf); }, "Blowfish: Not initialized");
        ExpectError([&] { bf.DecryptBlock(buf, buf); }, "Blowfish: Not initialized");
        ExpectError([&] { bf.EncryptCBCBuffer(buf, buf, 16); }, "Blowfish: Not initialized");
        ExpectError([&] { bf.DecryptCBCBuffer(buf, buf, 16); }, "Blowfish: Not initialized");
        ExpectError([&] { bf.EncryptCFB8(buf, buf, 16); }, "Blowfish: Not initialized");
        ExpectError([&] { bf.DecryptCFB8(buf, buf, 16); }, "Blowfish: Not initialized");
    };
    all();
    bf.InitFromText("x");
    bf.Wipe();
    all();
    // A keyed cipher asked for a bad size is left wiped.
    bf.InitFromText("x");
    ExpectError([&] { bf.InitKey(buf, 0); }, "Blowfish: Invalid key size - 0");
    all();
}

TEST(Blowfish, Cfb8)
{
    ZBlowfish bf;
    bf.InitFromText("cfb");
    std::string iv = EncryptBlock(bf, std::string(8, '\xFF'));
    std::string plain = Message(19), cipher(19, '\0'), back(19, '\0');
    bf.EncryptCFB8(plain.data(), cipher.data(), plain.size());
    // First byte: In XOR the first byte of E(IV); second: E of the IV moved one byte with the cipher byte.
    EXPECT_EQ(cipher[0], static_cast<char>(plain[0] ^ EncryptBlock(bf, iv)[0]));
    EXPECT_EQ(cipher[1], static_cast<char>(plain[1] ^ EncryptBlock(bf, iv.substr(1) + cipher[0])[0]));
    bf.RestartChain();
    bf.DecryptCFB8(cipher.data(), back.data(), cipher.size());
    EXPECT_EQ(back, plain);
}
