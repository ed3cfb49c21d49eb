// The update link's messages as the update client reads them (the length header as far as it has come, the
// FILE and CONTROL bodies, the names a server may give), and the check that a received set may be swapped
// in: its signed Manifest opens under the manifest key and lists every other received file with its size
// and CRC, and its Release.sig verifies under the release key, names a newer release than the installed one
// and lists every file with its SHA-256 and size.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/BuildManager.h"
#include "service/links/UpdateThread.h"
#include "service/ManifestManager.h"
#include "service/ReleaseSignature.h"
#include "support/CrcForge.h"
#include "support/RsaTestKeys.h"
#include "support/TempDir.h"
#include "tools/ManifestSigner.h"

namespace {

constexpr std::uint64_t kMax = 1000000;

TEST(UpdateHeader, ReadsAsFarAsTheBytesGo)
{
    struct Case {
        const char* bytes;
        XUpdateHeader::XStatus status;
        std::uint64_t body;
        std::size_t header;
    } cases[] = {
        {"", XUpdateHeader::Incomplete, 0, 0},
        {"<LEN", XUpdateHeader::Incomplete, 0, 0},
        {"<LENGTH>12", XUpdateHeader::Incomplete, 0, 0},
        {"<LENGTH>3</LEN", XUpdateHeader::Incomplete, 0, 0},
        {"<LENGTH>3</LENGTH>ab", XUpdateHeader::Incomplete, 3, 18},
        {"<LENGTH>3</LENGTH>abc", XUpdateHeader::Complete, 3, 18},
        {"<length>3</Length>abcdef", XUpdateHeader::Complete, 3, 18},  // any case; more may follow
        {"<LENGTH>1000000</LENGTH>", XUpdateHeader::Incomplete, 1000000, 24},
        {"<LENGHT>", XUpdateHeader::Bad, 0, 0},  // a wrong opening tag at once
        {"x", XUpdateHeader::Bad, 0, 0},
        {"<LENGTH>3</LENGHT>abc", XUpdateHeader::Bad, 0, 0},  // a wrong closing tag before the body
        {"<LENGTH>3<", XUpdateHeader::Incomplete, 0, 0},
        {"<LENGTH>3x", XUpdateHeader::Bad, 0, 0},  // no number
        {"<LENGTH></LENGTH>", XUpdateHeader::Bad, 0, 0},
        {"<LENGTH>-3</LENGTH>", XUpdateHeader::Bad, 0, 0},
        {"<LENGTH>0</LENGTH>", XUpdateHeader::Bad, 0, 0},                     // a body of nothing never completes
        {"<LENGTH>1000001</LENGTH>", XUpdateHeader::Bad, 0, 0},               // above the cap
        {"<LENGTH>18446744073709551617</LENGTH>", XUpdateHeader::Bad, 0, 0},  // more than 10 digits
        {"<LENGTH>12345678901", XUpdateHeader::Bad, 0, 0},
    };
    for (const Case& c : cases) {
        const XUpdateHeader h = ReadUpdateHeader(c.bytes, kMax);
        EXPECT_EQ(h.Status, c.status) << c.bytes;
        if (c.status == XUpdateHeader::Bad) {
            EXPECT_FALSE(h.Expected.empty()) << c.bytes;
            continue;
        }
        EXPECT_EQ(h.BodyLength, c.body) << c.bytes;
        EXPECT_EQ(h.HeaderLength, c.header) << c.bytes;
    }
}

TEST(UpdateHeader, ShowsTheBytesFoundWithoutControlCharacters)
{
    const XUpdateHeader h = ReadUpdateHeader("\x01LENGTH>", kMax);
    ASSERT_EQ(h.Status, XUpdateHeader::Bad);
    EXPECT_EQ(h.Found, "?LENGTH>");
    EXPECT_EQ(h.Expected, "<LENGTH>");
}

std::string FileBody(const std::string& name, const std::string& contents, int size = -1)
{
    XUpdateFileEntry e;
    e.Name = name;
    e.Stamp = ComposeDateTime(EncodeDate(2013, 3, 5), EncodeTime(14, 5, 9, 0));
    e.Size = size < 0 ? static_cast<int>(contents.size()) : size;
    return "<FILE>" + FormatDirectoryLine(e) + "</FILE>" + contents;
}

// The names the log shows for the processor's results and the exchange's steps, by number.
TEST(UpdateThread, ResultAndStepNamesByNumber)
{
    const struct {
        std::int32_t number;
        const char* name;
    } results[] = {{0, "EndSession"},
                   {1, "Corrupt"},
                   {2, "Incomplete"},
                   {3, "CompleteFile"},
                   {4, "Refused"},
                   {5, "StoreFailed"},
                   {6, "OverBound"},
                   {7, "Unknown Process Result (7)"},
                   {-1, "Unknown Process Result (-1)"}},
      steps[] = {{0, "Connect"},   {1, "WaitConnect"}, {2, "SendRequest"},     {3, "WaitResponse"},
                 {40, "Complete"}, {99, "Error"},      {4, "Unknown Stage 4"}, {98, "Unknown Stage 98"}};
    for (const auto& r : results) EXPECT_EQ(ZUpdateThread::ResultName(r.number), r.name) << r.number;
    for (const auto& s : steps) EXPECT_EQ(ZUpdateThread::StepName(s.number), s.name) << s.number;
    EXPECT_EQ(ZUpdateThread::prOverBound, 6);
    EXPECT_EQ(ZUpdateThread::esComplete, 40);
    EXPECT_EQ(ZUpdateThread::esError, 99);
}

TEST(UpdateBody, ReadsControlAndFileBodies)
{
    EXPECT_EQ(ReadUpdateBody("<CONTROL></CONTROL>", {}).Kind, XUpdateBody::Control);
    EXPECT_EQ(ReadUpdateBody("<control>SessionComplete - no updates needed</x>", {}).Kind, XUpdateBody::Control);

    const std::string contents("MZ\0<>binary", 11);
    const std::string body = FileBody("Vuq.exe", contents);
    const XUpdateBody b = ReadUpdateBody(body, {});
    ASSERT_EQ(b.Kind, XUpdateBody::File);
    EXPECT_EQ(b.Entry.Name, "Vuq.exe");
    EXPECT_EQ(b.Entry.Size, 11);
    EXPECT_EQ(b.Entry.Stamp, ComposeDateTime(EncodeDate(2013, 3, 5), EncodeTime(14, 5, 9, 0)));
    EXPECT_EQ(body.substr(b.ContentsAt), contents);
    // Tags in lower case.
    std::string lower = FileBody("a.txt", "abc");
    lower.replace(0, 6, "<file>");
    lower.replace(lower.find("</FILE>"), 7, "</file>");
    EXPECT_EQ(ReadUpdateBody(lower, {}).Kind, XUpdateBody::File);
}

TEST(UpdateBody, RefusesWhatCannotBeStoredSafely)
{
    struct Case {
        std::string body;
        XUpdateBody::XKind kind;
    } cases[] = {
        {"<CONTROL>text without a closing tag", XUpdateBody::Corrupt},
        {"<CONTROL>text<", XUpdateBody::Corrupt},
        {"<DATA>x", XUpdateBody::Corrupt},
        {"no tag at all", XUpdateBody::Corrupt},
        {"<FILE>Vuq.exe\t3/5/2013\t2:05:09 PM\t3", XUpdateBody::Corrupt},  // no closing tag
        {"<FILE>Vuq.exe\t3/5/2013\t2:05:09 PM\t3</FILX>abc", XUpdateBody::Corrupt},
        {"<FILE>Vuq.exe\tnot a date\t2:05:09 PM\t3</FILE>abc", XUpdateBody::Corrupt},
        {FileBody("Vuq.exe", "abc", 4), XUpdateBody::Corrupt},  // the line's size is not the contents'
        {FileBody("Vuq.exe", "abcd", 3), XUpdateBody::Corrupt},
        {FileBody("../x", "abc"), XUpdateBody::Refused},
        {FileBody("/etc/x", "abc"), XUpdateBody::Refused},
        {FileBody("a\\b", "abc"), XUpdateBody::Refused},
        {FileBody("..", "abc"), XUpdateBody::Refused},
        {FileBody(".", "abc"), XUpdateBody::Refused},
        {FileBody("", "abc"), XUpdateBody::Refused},
        {FileBody("a\x01z", "abc"), XUpdateBody::Refused},
        {FileBody(std::string(33, 'n'), "abc"), XUpdateBody::Refused},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadUpdateBody(c.body, {}).Kind, c.kind) << c.body;
    EXPECT_EQ(ReadUpdateBody(FileBody(std::string(32, 'n'), "abc"), {}).Kind, XUpdateBody::File);
}

// A release folder signed with a test key, and the program folder the client stored the received files in.
class UpdateSet : public ::testing::Test {
protected:
    UpdateSet()
    {
        TempDir::WriteFile(release / "Vuq.exe", "new service build");
        TempDir::WriteFile(release / "VuqTray.exe", std::string(70000, 't'));
        Sign(key);
    }
    void Sign(const XRsaTestKey& k, const XReleaseKey& signer = ReleaseKey(), std::uint64_t number = 7)
    {
        std::string error;
        ASSERT_TRUE(SignRelease(release.Path(), {k.EDecimal, k.NDecimal, k.DDecimal}, signer,
                                {"Vuq.exe", "VuqTray.exe"}, number, error))
            << error;
    }
    static const XReleaseKey& ReleaseKey()
    {
        static const XReleaseKey key = NewReleaseKey();
        return key;
    }
    // The release file stored under its coded name.
    std::string Receive(const std::string& name, const std::string* contents = nullptr)
    {
        const std::string path = program / EncodeUpdateFileName(name);
        TempDir::WriteFile(path, contents ? *contents : TempDir::ReadFile(release / name));
        return path;
    }
    bool Verify(const std::vector<std::string>& received)
    {
        return VerifyUpdateSet(program.Path() + "/", received, {key.EDecimal, key.NDecimal, ReleaseKey().Public}, why);
    }
    const XRsaTestKey& key = TestRsaKey(512, 5);
    TempDir release, program;
    std::string why;
};

TEST_F(UpdateSet, IsTakenWhenTheSignedManifestListsEveryFileWithItsSizeAndCrc)
{
    EXPECT_TRUE(Verify({Receive("Vuq.exe"), Receive("VuqTray.exe"), Receive("Manifest"), Receive("Release.sig")}))
        << why;
    // A part of the listed files is enough when the others are installed as listed.
    TempDir::WriteFile(program / "VuqTray.exe", TempDir::ReadFile(release / "VuqTray.exe"));
    EXPECT_TRUE(Verify({Receive("Manifest"), Receive("Vuq.exe"), Receive("Release.sig")})) << why;
}

TEST_F(UpdateSet, IsRefusedWhenAListedFileIsNeitherReceivedNorInstalledAsListed)
{
    // Swapped in, such a Manifest would fail the folder's check at the next start.
    EXPECT_FALSE(Verify({Receive("Manifest"), Receive("Vuq.exe"), Receive("Release.sig")}));
    EXPECT_EQ(why, "VuqTray.exe is listed in the update's Manifest but neither received nor installed as listed");
    TempDir::WriteFile(program / "VuqTray.exe", std::string(70000, 'u'));  // installed, but another build
    EXPECT_FALSE(Verify({Receive("Manifest"), Receive("Vuq.exe"), Receive("Release.sig")}));
    EXPECT_NE(why.find("VuqTray.exe is listed"), std::string::npos) << why;
}

TEST_F(UpdateSet, IsRefusedWithoutItsManifestOrWithOneSignedWithAnotherKey)
{
    EXPECT_FALSE(Verify({Receive("Vuq.exe")}));
    EXPECT_NE(why.find("no Manifest"), std::string::npos) << why;
    Sign(TestRsaKey(512, 6));
    EXPECT_FALSE(Verify({Receive("Vuq.exe"), Receive("Manifest")}));
    EXPECT_NE(why.find("Manifest is refused"), std::string::npos) << why;
    // Not signed at all.
    const std::string plain = "TzManifest0001201303\r\nTzManifest000000\r\n";
    EXPECT_FALSE(Verify({Receive("Manifest", &plain)}));
}

TEST_F(UpdateSet, IsRefusedWhenAFileIsUnlistedOrDiffers)
{
    TempDir::WriteFile(release / "extra.so", "x");
    EXPECT_FALSE(Verify({Receive("Vuq.exe"), Receive("extra.so"), Receive("Manifest"), Receive("Release.sig")}));
    EXPECT_NE(why.find("extra.so is not listed"), std::string::npos) << why;

    const std::string sameSize = "new service buile";  // one byte changed: the CRC differs
    EXPECT_FALSE(Verify({Receive("Vuq.exe", &sameSize), Receive("Manifest"), Receive("Release.sig")}));
    EXPECT_NE(why.find("Vuq.exe does not match"), std::string::npos) << why;
    const std::string longer = "new service build!";
    EXPECT_FALSE(Verify({Receive("Vuq.exe", &longer), Receive("Manifest"), Receive("Release.sig")}));
}

TEST_F(UpdateSet, IsRefusedWhenTheManifestKeyIsNotUsable)
{
    const std::vector<std::string> received = {Receive("Vuq.exe"), Receive("Manifest"), Receive("Release.sig")};
    EXPECT_FALSE(VerifyUpdateSet(program.Path() + "/", received, {key.EDecimal, "", ReleaseKey().Public}, why));
    EXPECT_FALSE(VerifyUpdateSet(program.Path() + "/", received, {key.EDecimal, "1234", ReleaseKey().Public}, why));
}

TEST_F(UpdateSet, AFileForgedToTheListedSizeAndCrcIsRefusedByItsSha256)
{
    TempDir::WriteFile(program / "VuqTray.exe", TempDir::ReadFile(release / "VuqTray.exe"));
    const std::string genuine = TempDir::ReadFile(release / "Vuq.exe");
    const std::string forged = ForgeSameSizeAndCrc("#!/bin/sh\nid\n", genuine.size(), ManifestRegister(genuine));
    ASSERT_EQ(forged.size(), genuine.size());
    ASSERT_NE(forged, genuine);
    // The Manifest's check alone is fooled.
    const std::string path = Receive("Vuq.exe", &forged);
    ASSERT_TRUE(
        ZManifestManager::FileMatches(path, static_cast<std::int32_t>(genuine.size()), ManifestRegister(genuine)));
    EXPECT_FALSE(Verify({path, Receive("Manifest"), Receive("Release.sig")}));
    EXPECT_EQ(why, "Vuq.exe does not match the size and SHA-256 the update's Release.sig lists");
}

TEST_F(UpdateSet, IsRefusedWithoutAReleaseSigOrWithOneThatDoesNotHold)
{
    TempDir::WriteFile(program / "VuqTray.exe", TempDir::ReadFile(release / "VuqTray.exe"));
    const auto Received = [&] {
        return std::vector<std::string>{Receive("Manifest"), Receive("Vuq.exe"), Receive("Release.sig")};
    };
    const std::string genuine = TempDir::ReadFile(release / "Release.sig");
    std::string changed = genuine;
    changed.replace(changed.find("release 7"), 9, "release 9");
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::string reason;
    } cases[] = {
        {"no Release.sig", [&] { std::filesystem::remove(release / "Release.sig"); },
         "the update holds no Release.sig"},
        {"another release key", [&] { Sign(key, NewReleaseKey()); },
         "the update's Release.sig is refused: its signature does not verify under the release key"},
        {"a changed release number", [&] { TempDir::WriteFile(release / "Release.sig", changed); },
         "the update's Release.sig is refused: its signature does not verify under the release key"},
        {"no signature line",
         [&] { TempDir::WriteFile(release / "Release.sig", genuine.substr(0, genuine.find("signature "))); },
         "the update's Release.sig is refused: it does not end with a signature line"},
        {"the installed release", [&] { TempDir::WriteFile(program / "Release.sig", genuine); },
         "the update's release 7 is not above the installed release 7"},
        {"an older release",
         [&] {
             Sign(key, ReleaseKey(), 8);
             TempDir::WriteFile(program / "Release.sig", TempDir::ReadFile(release / "Release.sig"));
             Sign(key, ReleaseKey(), 7);
         },
         "the update's release 7 is not above the installed release 8"},
        {"an installed Release.sig under another key",
         [&] {
             Sign(key, NewReleaseKey(), 1);
             TempDir::WriteFile(program / "Release.sig", TempDir::ReadFile(release / "Release.sig"));
             Sign(key);
         },
         "the installed Release.sig is refused: its signature does not verify under the release key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(program / "Release.sig");
        Sign(key);
        c.arrange();
        std::vector<std::string> received = {Receive("Manifest"), Receive("Vuq.exe")};
        if (std::filesystem::exists(release / "Release.sig"))
            received.push_back(Receive("Release.sig"));
        else
            std::filesystem::remove(program / EncodeUpdateFileName("Release.sig"));
        EXPECT_FALSE(Verify(received));
        EXPECT_EQ(why, c.reason);
    }
    // A newer release than the installed one is taken.
    std::filesystem::remove(program / "Release.sig");
    Sign(key, ReleaseKey(), 6);
    TempDir::WriteFile(program / "Release.sig", TempDir::ReadFile(release / "Release.sig"));
    Sign(key);
    EXPECT_TRUE(Verify(Received())) << why;
}

}  // namespace
