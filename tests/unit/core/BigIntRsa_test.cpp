#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "core/BigIntRsa.h"
#include "core/Errors.h"
#include "support/CodePaths.h"
#include "support/RsaTestKeys.h"

namespace {

const ZBigInt kNone;  // the empty number: no private exponent, or no CRT part

std::string Encrypt(const std::string& text, const ZBigInt& e, const ZBigInt& n)
{
    std::string cipher;
    RsaEncryptBytes(text, e, n, cipher);
    return cipher;
}

std::string DecryptWithD(const std::string& cipher, const ZBigInt& d, const ZBigInt& n)
{
    std::string text;
    RsaDecryptBytes(cipher, d, n, kNone, kNone, kNone, kNone, text);
    return text;
}

std::string DecryptWithCrt(const std::string& cipher, const XRsaTestKey& key)
{
    std::string text;
    RsaDecryptBytes(cipher, kNone, key.N, key.DP, key.DQ, key.P, key.Q, text);
    return text;
}

std::string FromHex(const std::string& hex)
{
    std::string bytes;
    if (hex == "-") return bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string RandomText(std::size_t length, std::mt19937_64& random)
{
    std::string text(length, '\0');
    for (char& c : text) c = char(random());
    return text;
}

// The block scheme step by step on texts of "0" and "1", as the peers describe it.
std::string PadLeft(std::string bits, std::size_t multiple)
{
    return std::string((multiple - bits.size() % multiple) % multiple, '0') + bits;
}

std::string ReferenceEncrypt(const std::string& text, const ZBigInt& e, const ZBigInt& n)
{
    const std::size_t k = BigToBinaryText(n).size();
    const std::string bits = PadLeft("111" + BytesToBinaryText(text), k - 1);
    std::string out;
    for (std::size_t i = 0; i < bits.size(); i += k - 1) {
        ZBigInt m = BigFromBinaryText(bits.substr(i, k - 1)), c(0);
        if (!m.IsZero()) BigPowerMod(m, e, n, c);
        out += PadLeft(BigToBinaryText(c), k);  // c < n: exactly k bits
    }
    const std::size_t first = out.find('1');
    return BinaryTextToBytes(first == std::string::npos ? "0" : out.substr(first));
}

// The decryption on texts of "0" and "1", with `block` turning each nonzero block c into m.
template <class Block>
std::string ReferenceDecryptBlocks(const std::string& cipher, const ZBigInt& n, Block&& block)
{
    const std::size_t k = BigToBinaryText(n).size();
    std::string bits = BytesToBinaryText(cipher);
    bits.erase(0, std::min(bits.find('1'), bits.size()));
    bits = PadLeft(bits, k);
    std::string out;
    for (std::size_t i = 0; i < bits.size(); i += k) {
        ZBigInt c = BigFromBinaryText(bits.substr(i, k)), m(0);
        if (!c.IsZero()) block(c, m);
        out += PadLeft(BigToBinaryText(m), k - 1);
    }
    while (out.size() > 3 && out.compare(0, 3, "111") != 0) out.erase(0, 1);
    return BinaryTextToBytes(out.substr(std::min<std::size_t>(3, out.size())));
}

std::string ReferenceDecrypt(const std::string& cipher, const ZBigInt& d, const ZBigInt& n)
{
    return ReferenceDecryptBlocks(cipher, n, [&](const ZBigInt& c, ZBigInt& m) { BigPowerMod(c, d, n, m); });
}

// The Chinese-remainder decryption as the sum m = (c^dp mod p) a + (c^dq mod q) b mod n, with
// a = q (q^-1 mod p) and b = (pq + 1 - a) mod pq, for any n.
std::string ReferenceDecryptCrt(const std::string& cipher, const ZBigInt& n, const XRsaTestKey& key)
{
    ZBigInt qInverse, a, b, pq;
    BigInverseMod(key.Q, key.P, qInverse);
    BigMultiply(key.Q, qInverse, a);
    BigMultiply(key.P, key.Q, pq);
    BigSubtract(pq, a, b);
    BigAdd(b, ZBigInt(1), b);
    BigMod(b, pq, b);
    return ReferenceDecryptBlocks(cipher, n, [&](const ZBigInt& c, ZBigInt& m) {
        ZBigInt mp, mq;
        BigPowerMod(c, key.DP, key.P, mp);
        BigPowerMod(c, key.DQ, key.Q, mq);
        BigMultiply(mp, a, mp);
        BigMultiply(mq, b, mq);
        BigAdd(mp, mq, m);
        BigMod(m, n, m);
    });
}

}  // namespace

// Each kernel, through their switches: the vector unit's, the one on MULX and ADX, the portable one.
class BigIntRsaKernels : public ZCodePathTest<BigAllowVectorUnit, BigAllowAdx> {};

INSTANTIATE_TEST_SUITE_P(Kernels, BigIntRsaKernels, CodePaths(2), CodePathNames("Vector", "Adx", "Portable"));

// Vectors worked out independently on binary texts (tests/data/make_rsa_block_vectors.py), for public numbers,
// on each kernel.
TEST_P(BigIntRsaKernels, BlockVectors)
{
    std::ifstream file(std::string(VUQ_TEST_DATA_DIR) + "/rsa_block_vectors.txt");
    ASSERT_TRUE(file) << "rsa_block_vectors.txt";
    std::string line;
    int count = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string op, exp, mod, in, out;
        fields >> op >> exp >> mod >> in >> out;
        const ZBigInt e = BigFromDecimal(exp), n = BigFromDecimal(mod);
        if (op == "enc")
            EXPECT_EQ(Encrypt(FromHex(in), e, n), FromHex(out)) << line.substr(0, 80);
        else
            EXPECT_EQ(DecryptWithD(FromHex(in), e, n), FromHex(out)) << line.substr(0, 80);
        ++count;
    }
    EXPECT_GT(count, 90);
}

TEST_P(BigIntRsaKernels, RoundTripsOnBothPaths)
{
    std::mt19937_64 random(5);
    for (int bits : {510, 512, 2048}) {
        const XRsaTestKey& key = TestRsaKey(bits);
        const std::size_t k = std::size_t(bits);
        for (std::size_t length : {0, 1, 2, 31, 32, 33, 63, 64, 65, 100, 255, 256, 257, 600}) {
            const std::string text = RandomText(length, random);
            const std::string cipher = Encrypt(text, key.E, key.N);
            // ceil((8L + 3) / (k - 1)) blocks of k bits, less the leading zero bits of the first.
            const std::size_t blocks = (8 * length + 3 + k - 2) / (k - 1);
            EXPECT_LE(cipher.size(), (blocks * k + 7) / 8);
            EXPECT_GT(cipher.size(), ((blocks - 1) * k) / 8);
            EXPECT_EQ(DecryptWithD(cipher, key.D, key.N), text) << bits << " bits, " << length << " bytes";
            EXPECT_EQ(DecryptWithCrt(cipher, key), text) << bits << " bits, " << length << " bytes";
        }
        // Leading zero bytes survive, and the private key can sign what the public exponent recovers.
        const std::string zeros = std::string(3, '\0') + "x";
        EXPECT_EQ(DecryptWithD(Encrypt(zeros, key.E, key.N), key.D, key.N), zeros);
        EXPECT_EQ(DecryptWithD(Encrypt(zeros, key.D, key.N), key.E, key.N), zeros);
    }
}

TEST(BigIntRsa, EmptyTextIsTheMarkerAlone)
{
    const XRsaTestKey& key = TestRsaKey(512);
    const std::string cipher = Encrypt("", key.E, key.N);
    // One block: 7 (the marker bits) raised to e.
    ZBigInt c;
    BigPowerMod(ZBigInt(7), key.E, key.N, c);
    EXPECT_EQ(cipher, BinaryTextToBytes(BigToBinaryText(c)));
    EXPECT_EQ(DecryptWithD(cipher, key.D, key.N), "");
    EXPECT_EQ(DecryptWithCrt(cipher, key), "");
    EXPECT_EQ(DecryptWithD("", key.D, key.N), "");
    EXPECT_EQ(DecryptWithD(std::string(5, '\0'), key.D, key.N), "");
}

TEST(BigIntRsa, ZeroBlockNeedsNoExponentiation)
{
    const XRsaTestKey& key = TestRsaKey(512);
    const std::string text(128, '\0');
    const std::string cipher = Encrypt(text, key.E, key.N);
    // 1027 bits make three blocks of 511: the marker's block, then two blocks of zeros.
    EXPECT_EQ(cipher.substr(cipher.size() - 128), std::string(128, '\0'));
    EXPECT_EQ(DecryptWithD(cipher, key.D, key.N), text);
    EXPECT_EQ(DecryptWithCrt(cipher, key), text);
}

TEST(BigIntRsa, AgreesWithTheSchemeOnBinaryTexts)
{
    std::mt19937_64 random(23);
    const XRsaTestKey& key = TestRsaKey(512);
    const XRsaTestKey& other = TestRsaKey(512, 2);
    ZBigInt even = key.N;
    BigAdd(even, ZBigInt(1), even);
    for (int i = 0; i < 40; ++i) {
        const std::string text = RandomText(random() % 200, random);
        ASSERT_EQ(Encrypt(text, key.E, key.N), ReferenceEncrypt(text, key.E, key.N));
        ASSERT_EQ(Encrypt(text, key.E, even), ReferenceEncrypt(text, key.E, even));
        // A wrong key gives whatever follows the first "111" of the garbage, without an error.
        const std::string cipher = Encrypt(text, key.E, key.N);
        const std::string garbage = DecryptWithD(cipher, other.D, key.N);
        ASSERT_EQ(garbage, ReferenceDecrypt(cipher, other.D, key.N));
    }
}

TEST(BigIntRsa, CrtAndPlainPathsAgreeOnAnyInput)
{
    std::mt19937_64 random(29);
    const XRsaTestKey& key = TestRsaKey(512);
    for (int i = 0; i < 30; ++i) {
        const std::string cipher = RandomText(random() % 300, random);
        ASSERT_EQ(DecryptWithCrt(cipher, key), DecryptWithD(cipher, key.D, key.N));
        ASSERT_EQ(DecryptWithD(cipher, key.D, key.N), ReferenceDecrypt(cipher, key.D, key.N));
    }
}

// The Chinese-remainder sum, also for a modulus the factors do not multiply to (where the sum, not the one
// number below pq with the two residues, is the result).
TEST(BigIntRsa, CrtFollowsTheSumForAnyModulus)
{
    std::mt19937_64 random(37);
    const XRsaTestKey& key = TestRsaKey(512);
    ZBigInt larger, smaller;
    BigMultiply(key.N, ZBigInt(3), larger);
    BigAdd(larger, ZBigInt(2), larger);
    BigSubtract(key.N, ZBigInt(2), smaller);
    const ZBigInt* moduli[] = {&key.N, &TestRsaKey(512, 2).N, &larger, &smaller};
    for (const ZBigInt* n : moduli) {
        for (int i = 0; i < 8; ++i) {
            const std::string cipher = RandomText(random() % 200, random);
            std::string text;
            RsaDecryptBytes(cipher, kNone, *n, key.DP, key.DQ, key.P, key.Q, text);
            ASSERT_EQ(text, ReferenceDecryptCrt(cipher, *n, key)) << BigToBinaryText(*n);
        }
    }
}

TEST(BigIntRsa, BadKeysRaiseInsteadOfLooping)
{
    const XRsaTestKey& key = TestRsaKey(512);
    std::string result = "unchanged";
    for (const ZBigInt& mod : {ZBigInt(), ZBigInt(0), ZBigInt(1), BigFromDecimal("-3233")}) {
        EXPECT_THROW(RsaEncryptBytes("abc", key.E, mod, result), EInvalidOperation);
        EXPECT_THROW(RsaDecryptBytes("abc", key.D, mod, kNone, kNone, kNone, kNone, result), EInvalidOperation);
    }
    EXPECT_THROW(RsaEncryptBytes("abc", BigFromDecimal("-3"), key.N, result), EInvalidOperation);
    EXPECT_THROW(RsaDecryptBytes(Encrypt("abc", key.E, key.N), BigFromDecimal("-3"), key.N, kNone, kNone, kNone, kNone,
                                 result),
                 EInvalidOperation);
    // The CRT path without its parts.
    EXPECT_THROW(RsaDecryptBytes(Encrypt("abc", key.E, key.N), kNone, key.N, kNone, kNone, kNone, kNone, result),
                 EInvalidOperation);
    EXPECT_EQ(result, "unchanged");
    // Factors that are not coprime leave both CRT coefficients zero: every block decrypts to 0, no error.
    RsaDecryptBytes(Encrypt("abc", key.E, key.N), kNone, key.N, key.DP, key.DP, key.P, key.P, result);
    EXPECT_EQ(result, "");
}

TEST(BigIntRsa, PublicKeysAreCheckedForSizeBeforeUse)
{
    const XRsaTestKey& key = TestRsaKey(512);
    // Odd moduli of 256 and 4096 bits are the bounds; one bit either way is refused.
    const std::string bits255 = "1" + std::string(253, '0') + "1", bits256 = "1" + bits255.substr(1) + "1";
    const std::string bits4096 = std::string(4096, '1');
    struct Case {
        std::string exponent, modulus, problem;
    } cases[] = {
        {key.EDecimal, key.NDecimal, ""},
        {"3", TestBigToDecimal(BigFromBinaryText(bits256)), ""},
        {"3", TestBigToDecimal(BigFromBinaryText(bits255)), "modulus of 255 bits"},
        {"3", TestBigToDecimal(BigFromBinaryText(bits4096)), ""},
        {"3", TestBigToDecimal(BigFromBinaryText(bits4096 + "1")), "modulus of 4097 bits"},
        // Far too many digits are refused before any conversion.
        {"3", std::string(1241, '9'), "not a decimal number"},
        {"2", key.NDecimal, ""},
        {"65537", key.NDecimal + " ", "not a decimal number"},
    };
    for (const Case& c : cases) {
        ZBigInt e, n;
        EXPECT_EQ(RsaPublicKeyProblem(c.exponent, c.modulus, e, n), c.problem) << c.modulus.size();
        if (c.problem.empty()) {
            EXPECT_EQ(TestBigToDecimal(e), c.exponent);
            EXPECT_EQ(TestBigToDecimal(n), c.modulus);
        }
    }
}

TEST(BigIntRsa, PublicKeyProblemsAreNamedAndLeaveTheNumbersAlone)
{
    const XRsaTestKey& k512 = TestRsaKey(512);
    const XRsaTestKey& k256 = TestRsaKey(256);
    const XRsaTestKey& k128 = TestRsaKey(128);
    const std::string even = TestBigToDecimal(BigFromDecimal(k512.NDecimal.substr(0, k512.NDecimal.size() - 1) + "0"));
    const struct {
        std::string e, n, problem;
    } cases[] = {
        {k512.EDecimal, k512.NDecimal, ""},
        {k256.EDecimal, k256.NDecimal, ""},  // the smallest size taken
        {"3", k512.NDecimal, ""},
        {"00065537", k512.NDecimal, ""},  // leading zeros are still digits
        {k512.EDecimal, "", "no modulus"},
        {"", k512.NDecimal, "no exponent"},
        {"-65537", k512.NDecimal, "not a decimal number"},
        {"65537", " " + k512.NDecimal, "not a decimal number"},
        {"65537", k512.NDecimal + "x", "not a decimal number"},
        {"0x10001", k512.NDecimal, "not a decimal number"},
        {"65537", std::string(1235, '9'), "not a decimal number"},  // bounded before it is converted
        {k128.EDecimal, k128.NDecimal, "modulus of 128 bits"},
        {"65537", "0", "modulus of 0 bits"},
        {"65537", even, "even modulus"},
        {"1", k512.NDecimal, "exponent out of range"},
        {"0", k512.NDecimal, "exponent out of range"},
        {k512.NDecimal, k512.NDecimal, "exponent out of range"},
    };
    for (const auto& c : cases) {
        ZBigInt e(7), n(7);
        EXPECT_EQ(RsaPublicKeyProblem(c.e, c.n, e, n), c.problem) << c.e.substr(0, 12) << " / " << c.n.substr(0, 12);
        if (c.problem.empty()) {
            EXPECT_EQ(TestBigToDecimal(n), TestBigToDecimal(BigFromDecimal(c.n)));
            EXPECT_EQ(TestBigToDecimal(e), TestBigToDecimal(BigFromDecimal(c.e)));
        } else {
            EXPECT_EQ(TestBigToDecimal(e), "7");  // a refused key leaves the numbers alone
            EXPECT_EQ(TestBigToDecimal(n), "7");
        }
    }
}
