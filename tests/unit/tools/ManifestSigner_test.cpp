// The manifest signer of tools/: what it lists, how it writes each line, and that the service's check
// accepts what it signs (with a test key, and with the build's own development key).
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "core/BigIntRsa.h"
#include "service/ManifestManager.h"
#include "support/ManifestSandbox.h"
#include "support/RsaTestKeys.h"
#include "support/TempDir.h"
#include "tools/ManifestSigner.h"

namespace {

XManifestKey KeyOf(const XRsaTestKey& k) { return {k.EDecimal, k.NDecimal, k.DDecimal}; }

class Signer : public ::testing::Test {
protected:
    Signer()
    {
        TempDir::WriteFile(dir / "vuq", "service program bytes");
        TempDir::WriteFile(dir / "vuqtray", std::string(70000, 't'));
        // 2013-03-15 14:05:00 UTC (the tests run with TZ=UTC).
        utimbuf times{1363356300, 1363356300};
        ::utime((dir / "vuq").c_str(), &times);
        ::mkdir((dir / "trace").c_str(), 0700);
    }
    std::uint8_t Check(const XRsaTestKey& k)
    {
        ZManifestManager manager(dir.Path(), nullptr);
        manager.Validate(k.EDecimal, k.NDecimal, true);
        verified = manager.Verified().size();
        return manager.Status();
    }
    TempDir dir;
    std::size_t verified = 0;
};

TEST_F(Signer, WritesTheItemLineOfEachFile)
{
    std::string text, error;
    ASSERT_TRUE(BuildManifestText(dir.Path(), {"vuq"}, 7, text, error)) << error;
    const std::string header = text.substr(0, text.find("\r\n"));
    ASSERT_EQ(header.size(), 22u);
    EXPECT_EQ(header.substr(0, 14), "TzManifest0007");
    EXPECT_EQ(text.substr(24), "2013031514050000000021D110F849vuq\r\nTzManifest000001\r\n");
}

TEST_F(Signer, ListsEveryRegularFileButTheManifestAndTheCheckAcceptsIt)
{
    const XRsaTestKey& key = TestRsaKey(512, 3);
    std::string error;
    ASSERT_TRUE(SignManifest(dir.Path(), KeyOf(key), {}, error)) << error;
    EXPECT_EQ(Check(key), ZManifestManager::msValid);
    EXPECT_EQ(verified, 2u);  // vuq and vuqtray; not the folder, not the Manifest
    // Signing again lists the same two files, not the Manifest it wrote before.
    ASSERT_TRUE(SignManifest(dir.Path(), KeyOf(key), {}, error)) << error;
    EXPECT_EQ(Check(key), ZManifestManager::msValid);
    EXPECT_EQ(verified, 2u);
    // Another key's manifest does not open; a changed file fails its line.
    EXPECT_NE(Check(TestRsaKey(512, 4)), ZManifestManager::msValid);
    TempDir::WriteFile(dir / "vuqtray", "changed");
    EXPECT_NE(Check(key), ZManifestManager::msValid);
}

TEST_F(Signer, RefusesNamesOutsideTheFolderAndKeyFilesWithoutAKey)
{
    const XRsaTestKey& key = TestRsaKey(512, 3);
    std::string error;
    for (const char* name : {"../vuq", "trace", "missing", "a/b"}) {
        EXPECT_FALSE(SignManifest(dir.Path(), KeyOf(key), {name}, error)) << name;
        EXPECT_FALSE(error.empty());
    }
    XManifestKey read;
    TempDir::WriteFile(dir / "key",
                       "exponent=" + key.EDecimal + "\nmodulus=" + key.NDecimal + "\nprivate=" + key.DDecimal + "\n");
    ASSERT_TRUE(ReadManifestKey(dir / "key", read, error)) << error;
    EXPECT_EQ(read.Private, key.DDecimal);
    const std::string bad[] = {"exponent=65537\nmodulus=" + key.NDecimal + "\n",
                               "exponent=65537\nmodulus=3233\nprivate=2753\n", "nothing"};
    for (const std::string& text : bad) {
        TempDir::WriteFile(dir / "key", text);
        EXPECT_FALSE(ReadManifestKey(dir / "key", read, error)) << text;
    }
    EXPECT_FALSE(ReadManifestKey(dir / "none", read, error));
}

TEST_F(Signer, TheBuildKeySignsWhatTheServiceOpens)
{
    std::string why;
    if (!SignWithBuildKey(dir.Path(), why)) GTEST_SKIP() << why;
    ZManifestManager manager(dir.Path(), nullptr);
    manager.Validate(ZManifestManager::BuiltInExponent(), ZManifestManager::BuiltInModulus(), true);
    EXPECT_TRUE(manager.IsValid());
}

}  // namespace
