// The protection of card data: the plaintexts byte for byte, blocks that open under the private key to R and
// the plaintext, fresh keys for every block, and the refusals; the keyed text turned into track forms.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/Base64.h"
#include "core/BigIntRsa.h"
#include "core/Blowfish.h"
#include "service/SecureBlock.h"
#include "support/RsaTestKeys.h"

namespace {

const std::string kMarker("\x03(C)\x02TARVIX\x1C", 12);

// The block opened with the private key: R and the plaintext; empty when it does not open.
std::string Open(const std::string& block, const XRsaTestKey& key, std::string* oneTimeKey = nullptr)
{
    const std::size_t bar = block.find('|');
    if (bar == std::string::npos) return {};
    std::string k;
    RsaDecryptBytes(Base64Decode(block.substr(0, bar)), key.D, key.N, key.DP, key.DQ, key.P, key.Q, k);
    if (oneTimeKey) *oneTimeKey = k;
    std::string body = Base64Decode(block.substr(bar + 1));
    ZBlowfish cipher;
    cipher.InitFromText(k);
    cipher.DecryptCBCBuffer(body.data(), body.data(), body.size());
    return body;
}

TEST(CardPlaintexts, AreTheMarkerTheTrackAndThePaddedParts)
{
    EXPECT_EQ(kCardMarker, kMarker);
    struct Case {
        const char* what;
        std::string track, cvvIndicator, cvvCode, zip, street;
        std::string kwb, eng;
    } cases[] = {
        {"keyed card, code and postal code", "M1234567890123=2512?", "1", "123", "89101", "42",
         kMarker + "M1234567890123=2512?",
         kMarker + "M1234567890123=2512?\x1C"
                   "1123 \x1C"
                   "89101     42"},
        {"no security code", ";4111111111111111=2512?", "0", "", "", "", kMarker + ";4111111111111111=2512?",
         kMarker + ";4111111111111111=2512?\x1C"
                   "0    \x1C"
                   "          "},
        {"card record empty (stored straight after the clerk)", "T", "", "", "", "", kMarker + "T",
         kMarker + "T\x1C"
                   "     \x1C"
                   "          "},
        {"encrypting reader: no track", "", "1", "98765", "1234567890", "7", kMarker,
         kMarker + "\x1C"
                   "19876\x1C"
                   "12345678907"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KwbPlaintext(c.track), c.kwb);
        EXPECT_EQ(EngPlaintext(c.track, c.cvvIndicator, c.cvvCode, c.zip, c.street), c.eng);
    }
}

TEST(SecureBlockTest, OpensUnderThePrivateKeyToFourCharactersAndThePlaintext)
{
    const std::string plain = KwbPlaintext("%B4111111111111111^DOE/JOHN^2512101?;4111111111111111=2512101?");
    for (int bits : {512, 1024}) {
        SCOPED_TRACE(bits);
        const XRsaTestKey& key = TestRsaKey(bits, 21);
        ZBlowfish cipher;
        std::string block, problem;
        ASSERT_TRUE(SecureBlock(plain, key.E, key.N, cipher, block, problem)) << problem;
        EXPECT_TRUE(problem.empty());
        EXPECT_EQ(block.find(plain.substr(kCardMarker.size())), std::string::npos);
        std::string k;
        const std::string body = Open(block, key, &k);
        ASSERT_EQ(body.size(), 4 + plain.size());
        EXPECT_EQ(body.substr(4), plain);
        for (char r : body.substr(0, 4)) {
            EXPECT_GE(static_cast<unsigned char>(r), 32);
            EXPECT_LE(static_cast<unsigned char>(r), 127);
        }
        EXPECT_EQ(k.size(), kOneTimeKeySize);
        EXPECT_FALSE(cipher.Initialized());  // the key schedule is wiped
    }
}

TEST(SecureBlockTest, EveryBlockHasItsOwnKeyAndRandomCharacters)
{
    const XRsaTestKey& key = TestRsaKey(512, 22);
    const std::string plain = KwbPlaintext(";4111111111111111=2512?");
    std::set<std::string> blocks, keys, prefixes;
    ZBlowfish cipher;
    for (int i = 0; i < 40; ++i) {
        std::string block, problem, k;
        ASSERT_TRUE(SecureBlock(plain, key.E, key.N, cipher, block, problem));
        blocks.insert(block);
        prefixes.insert(Open(block, key, &k).substr(0, 4));
        keys.insert(k);
    }
    EXPECT_EQ(blocks.size(), 40u);
    EXPECT_EQ(keys.size(), 40u);
    EXPECT_GT(prefixes.size(), 30u);
}

TEST(SecureBlockTest, AKeyThatCannotEncryptIsRefusedWithoutARaise)
{
    ZBlowfish cipher;
    std::string block = "old", problem;
    EXPECT_FALSE(SecureBlock(KwbPlaintext("T"), BigFromDecimal("65537"), ZBigInt(), cipher, block, problem));
    EXPECT_TRUE(block.empty());
    EXPECT_FALSE(problem.empty());
}

}  // namespace
