// Release.sig: the text the signer writes, the checks of its signature and form, and the check of a program
// folder against it.
#include <sodium.h>

#include <gtest/gtest.h>

#include <string>

#include "core/BuildManager.h"
#include "core/DateTime.h"
#include "service/ReleaseSignature.h"
#include "service/links/UpdateThread.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"
#include "tools/ManifestSigner.h"

namespace {

// The SHA-256 of "abc" (FIPS 180-2, appendix B.1).
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// text followed by its signature line under key.
std::string Signed(const std::string& text, const XReleaseKey& key)
{
    unsigned char seed[32], pk[32], sk[64], signature[64];
    size_t got = 0;
    EXPECT_EQ(sodium_hex2bin(seed, sizeof seed, key.Seed.data(), key.Seed.size(), nullptr, &got, nullptr), 0);
    crypto_sign_seed_keypair(pk, sk, seed);
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
    char hex[129];
    sodium_bin2hex(hex, sizeof hex, signature, sizeof signature);
    return text + "signature " + hex + "\n";
}

class Release : public ::testing::Test {
protected:
    Release() { TempDir::WriteFile(dir / "abc", "abc"); }
    TempDir dir;
    const XReleaseKey key = NewReleaseKey();
    std::string why;
};

TEST_F(Release, TheSignerWritesEachFilesSha256AndSizeAndTheNumber)
{
    TempDir::WriteFile(dir / "name with blanks", "");
    ASSERT_TRUE(SignReleaseList(dir.Path(), key, {}, 42, why)) << why;
    const std::string text = TempDir::ReadFile(dir / "Release.sig");
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::string body = "VuqRelease 1\nrelease 42\nfile " + kAbc + " 3 abc\nfile " + empty +
                             " 0 name with blanks\n";
    ASSERT_EQ(text.substr(0, body.size()), body);
    EXPECT_EQ(text.size(), body.size() + 10 + 128 + 1);
    XReleaseList list;
    ASSERT_TRUE(ReadReleaseSignatureFile(dir / "Release.sig", key.Public, list, why)) << why;
    EXPECT_EQ(list.Number, 42u);
    ASSERT_EQ(list.Files.size(), 2u);
    EXPECT_EQ(list.Files[0].Name, "abc");
    EXPECT_EQ(list.Files[0].Size, 3u);
    EXPECT_EQ(list.Files[0].Sha256, kAbc);
    ASSERT_NE(list.Find("name with blanks"), nullptr);
    EXPECT_TRUE(FileMatchesRelease(dir / "abc", list.Files[0]));
    TempDir::WriteFile(dir / "abc", "abd");
    EXPECT_FALSE(FileMatchesRelease(dir / "abc", list.Files[0]));
}

TEST_F(Release, ASignedTextOfAnotherFormIsRefused)
{
    const std::string file = "file " + kAbc + " 3 abc\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"no header", "release 1\n" + file},
        {"another version", "VuqRelease 2\nrelease 1\n" + file},
        {"release 0", "VuqRelease 1\nrelease 0\n" + file},
        {"a signed release number", "VuqRelease 1\nrelease +1\n" + file},
        {"a number too large", "VuqRelease 1\nrelease 99999999999999999999\n" + file},
        {"upper-case digits", "VuqRelease 1\nrelease 1\nfile " + std::string(64, 'A') + " 3 abc\n"},
        {"a short hash", "VuqRelease 1\nrelease 1\nfile " + kAbc.substr(1) + " 3 abc\n"},
        {"no size", "VuqRelease 1\nrelease 1\nfile " + kAbc + " abc\n"},
        {"no name", "VuqRelease 1\nrelease 1\nfile " + kAbc + " 3 \n"},
        {"a path", "VuqRelease 1\nrelease 1\nfile " + kAbc + " 3 ../abc\n"},
        {"a name twice", "VuqRelease 1\nrelease 1\n" + file + file},
        {"CR LF lines", "VuqRelease 1\r\nrelease 1\r\n" + file},
        {"another kind of line", "VuqRelease 1\nrelease 1\n" + file + "note x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XReleaseList list;
        EXPECT_FALSE(ReadReleaseSignature(Signed(c.text, key), key.Public, list, why));
        EXPECT_TRUE(list.Files.empty());
    }
    XReleaseList list;
    EXPECT_TRUE(ReadReleaseSignature(Signed("VuqRelease 1\nrelease 1\n" + file, key), key.Public, list, why)) << why;
}

// Release.sig and the update client take the same file names: a name one refuses the other refuses too.
TEST(ReleaseFileName, ReleaseSigAndTheUpdateClientTakeTheSameNames)
{
    const struct {
        const char* what;
        std::string name;
        bool taken;
    } cases[] = {
        {"a program", "Vuq.exe", true},
        {"blanks inside", "name with blanks", true},
        {"32 characters", std::string(32, 'n'), true},
        {"no extension", "vuq", true},
        {"33 characters", std::string(33, 'n'), false},
        {"a trailing blank", "vuq ", false},
        {"the restart command file", "VUQRESTART.CMD", false},
        {"the restart command file in lower case", "vuqrestart.cmd", false},
        {"the restarter's word to the service", "VUQRESTART.OUT", false},
        {"a coded update name", "Vuq_e.ex_", false},
        {"the coded Manifest", "Manifest_$.tz_", false},
        {"non-ASCII", "caf\xc3\xa9.txt", false},
        {"a byte above 0x7F alone", "a\x80", false},
        {"a path", "../vuq", false},
        {"a separator", "a/b", false},
        {"a control character", "a\x01z", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsReleaseFileName(c.name), c.taken);
        XReleaseList list;
        std::string why;
        EXPECT_EQ(ParseReleaseText("VuqRelease 1\nrelease 1\nfile " + kAbc + " 3 " + c.name + "\n", list, why), c.taken)
            << why;
        XUpdateFileEntry e;
        e.Name = c.name;
        e.Stamp = ComposeDateTime(EncodeDate(2013, 3, 5), EncodeTime(14, 5, 9, 0));
        e.Size = 3;
        EXPECT_EQ(ReadUpdateBody("<FILE>" + FormatDirectoryLine(e) + "</FILE>abc", {}).Kind,
                  c.taken ? XUpdateBody::File : XUpdateBody::Refused);
    }
}

TEST_F(Release, ASignatureThatDoesNotHoldIsRefused)
{
    const std::string good = Signed("VuqRelease 1\nrelease 3\nfile " + kAbc + " 3 abc\n", key);
    std::string flipped = good;
    flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == '0' ? '1' : '0';
    const struct {
        const char* what;
        std::string contents, key;
        std::string reason;
    } cases[] = {
        {"another key", good, NewReleaseKey().Public, "its signature does not verify under the release key"},
        {"a changed signature", flipped, key.Public, "its signature does not verify under the release key"},
        {"a line added", "x\n" + good, key.Public, "its signature does not verify under the release key"},
        {"no signature", good.substr(0, good.find("signature")), key.Public, "it does not end with a signature line"},
        {"a short signature", good.substr(0, good.size() - 3) + "\n", key.Public,
         "it does not end with a signature line"},
        {"no key", good, "", "the release key is not usable"},
        {"a short key", good, key.Public.substr(2), "the release key is not usable"},
        {"a key that is no hexadecimal", good, std::string(64, 'x'), "the release key is not usable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XReleaseList list;
        EXPECT_FALSE(ReadReleaseSignature(c.contents, c.key, list, why));
        EXPECT_EQ(why, c.reason);
    }
    XReleaseList list;
    EXPECT_TRUE(ReadReleaseSignature(good, key.Public, list, why)) << why;
    // Its last line break may be missing.
    EXPECT_TRUE(ReadReleaseSignature(good.substr(0, good.size() - 1), key.Public, list, why)) << why;
}

TEST_F(Release, AFolderIsCheckedAgainstItsReleaseSigWhenItHasOne)
{
    bool present = true;
    EXPECT_TRUE(CheckReleaseFolder(dir.Path() + "/", key.Public, present, why));
    EXPECT_FALSE(present);
    ASSERT_TRUE(SignReleaseList(dir.Path(), key, {"abc"}, 1, why)) << why;
    EXPECT_TRUE(CheckReleaseFolder(dir.Path() + "/", key.Public, present, why)) << why;
    EXPECT_TRUE(present);
    EXPECT_FALSE(CheckReleaseFolder(dir.Path() + "/", NewReleaseKey().Public, present, why));
    TempDir::WriteFile(dir / "abc", "abd");
    EXPECT_FALSE(CheckReleaseFolder(dir.Path() + "/", key.Public, present, why));
    EXPECT_EQ(why, "abc does not match the size and SHA-256 listed");
}

TEST(ReleaseKey, TheBuildsDevelopmentKeyFileGivesTheKeyBuiltIn)
{
    const std::string path = VUQ_RELEASE_PRIVATE_KEY;
    if (path.empty()) VUQ_SKIP_OR_FAIL("this build has the real release key, whose private half is not here");
    XReleaseKey key;
    std::string why;
    ASSERT_TRUE(ReadReleaseKey(path, key, why)) << why;
    EXPECT_EQ(key.Public, BuiltInReleaseKey());
}

}  // namespace
