#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/Blowfish.h"
#include "core/SHA1.h"
#include "core/TrayEnvelope.h"
#include "core/_VuqClasses.h"

namespace {

const std::string kSessionKey("\x01\x7f\x80\xff\x00\x20\x41\x42\x43\x10\x11\x12\x13\x14\x15\x16"
                              "\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20\x21\x22\x23\x24\x25\x26",
                              32);
const std::string kControlText = "40001000000000000N000000\x1c"
                                 "0100000001234";

// The wire form built step by step from the primitives: SHA-1 of the key text, Blowfish keyed with it
// from the encryption of eight 0xFF bytes, CBC over the whole plain text, URL-encoded.
std::string SealByHand(const std::string& plain, const std::string& sessionKey)
{
    unsigned char digest[20];
    SHA1Digest(sessionKey.data(), sessionKey.size(), digest);
    ZBlowfish cipher;
    cipher.InitKey(digest, 160);
    std::string out(plain.size(), '\0');
    cipher.EncryptCBCBuffer(plain.data(), out.data(), plain.size());
    return URLEncode(out);
}

TEST(TrayEnvelope, OpensWhatAPeerSealedByTheSteps)
{
    std::string text;
    ASSERT_TRUE(ZTrayEnvelope::Open(SealByHand("w!~ " + kControlText, kSessionKey), kSessionKey, text));
    EXPECT_EQ(text, kControlText);
}

TEST(TrayEnvelope, SealsFourRandomPrintableCharactersAheadOfTheText)
{
    ZTrayEnvelope envelope;
    std::set<std::string> sealed;
    for (int i = 0; i < 20; ++i) {
        const std::string wire = envelope.Seal(kControlText, kSessionKey);
        // Undo the steps by hand: the prefix is four codes 32..127, the rest the text.
        unsigned char digest[20];
        SHA1Digest(kSessionKey.data(), kSessionKey.size(), digest);
        ZBlowfish cipher;
        cipher.InitKey(digest, 160);
        std::string plain = URLDecode(wire);
        ASSERT_EQ(plain.size(), kControlText.size() + 4);
        cipher.DecryptCBCBuffer(plain.data(), plain.data(), plain.size());
        for (int k = 0; k < 4; ++k) {
            EXPECT_GE(static_cast<unsigned char>(plain[k]), 32);
            EXPECT_LE(static_cast<unsigned char>(plain[k]), 127);
        }
        EXPECT_EQ(plain.substr(4), kControlText);
        sealed.insert(wire);
    }
    // Equal texts encrypt differently.
    EXPECT_GT(sealed.size(), 15u);
}

TEST(TrayEnvelope, OnlyTheSessionKeyOpensIt)
{
    ZTrayEnvelope envelope;
    const std::string wire = envelope.Seal(kControlText, kSessionKey);
    std::string other = kSessionKey;
    other[31] ^= 1;
    std::string text;
    ASSERT_TRUE(ZTrayEnvelope::Open(wire, other, text));
    EXPECT_NE(text, kControlText);
    ASSERT_TRUE(ZTrayEnvelope::Open(wire, kSessionKey, text));
    EXPECT_EQ(text, kControlText);
}

TEST(TrayEnvelope, TooShortToHoldThePrefixIsRefused)
{
    std::string text = "left over";
    EXPECT_FALSE(ZTrayEnvelope::Open("", kSessionKey, text));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(ZTrayEnvelope::Open("%01%02", kSessionKey, text));
    ASSERT_TRUE(ZTrayEnvelope::Open(SealByHand("abcd", kSessionKey), kSessionKey, text));
    EXPECT_EQ(text, "");
}

TEST(TrayEnvelope, ThePlainFormIsTheUrlEncodedText)
{
    EXPECT_EQ(ZTrayEnvelope::SealPlain("4 a+b"), "4+a%2Bb");
    EXPECT_EQ(ZTrayEnvelope::OpenPlain("4+a%2Bb"), "4 a+b");
}

// The two columns of the link's table: what travels plain and what sealed.
TEST(TrayEnvelope, EachTypeHasItsForm)
{
    const std::set<int> plain = {1, 2, 3, 4, 13, 14, 24, 26, 27, 28, 29};
    const std::set<int> sealed = {10, 12, 15, 20, 21, 23, 25};
    for (int type = 0; type <= 30; ++type) {
        const XTrayLinkForm expected = plain.count(type)    ? XTrayLinkForm::Plain
                                       : sealed.count(type) ? XTrayLinkForm::Sealed
                                                            : XTrayLinkForm::Unknown;
        EXPECT_EQ(TrayLinkForm(type), expected) << type;
    }
}

}  // namespace
