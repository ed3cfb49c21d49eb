// The update link's messages as the update client reads them (the length header as far as it has come, the
// FILE and CONTROL bodies, the names a server may give), and the check that a received set may be swapped
// in: its signed Manifest opens under the manifest key and lists every other received file with its size
// and CRC.
#include <gtest/gtest.h>

#include "core/BuildManager.h"
#include "service/UpdateThread.h"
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
        {"<LENGHT>", XUpdateHeader::Bad, 0, 0},                // a wrong opening tag at once
        {"x", XUpdateHeader::Bad, 0, 0},
        {"<LENGTH>3</LENGHT>abc", XUpdateHeader::Bad, 0, 0},   // a wrong closing tag before the body
        {"<LENGTH>3<", XUpdateHeader::Incomplete, 0, 0},
        {"<LENGTH>3x", XUpdateHeader::Bad, 0, 0},              // no number
        {"<LENGTH></LENGTH>", XUpdateHeader::Bad, 0, 0},
        {"<LENGTH>-3</LENGTH>", XUpdateHeader::Bad, 0, 0},
        {"<LENGTH>0</LENGTH>", XUpdateHeader::Bad, 0, 0},      // a body of nothing never completes
        {"<LENGTH>1000001</LENGTH>", XUpdateHeader::Bad, 0, 0},  // above the cap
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
        {"<FILE>Vuq.exe\t3/5/2013\t2:05:09 PM\t3", XUpdateBody::Corrupt},         // no closing tag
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
    void Sign(const XRsaTestKey& k)
    {
        std::string error;
        ASSERT_TRUE(SignManifest(release.Path(), {k.EDecimal, k.NDecimal, k.DDecimal}, {"Vuq.exe", "VuqTray.exe"},
                                 error))
            << error;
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
        return VerifyUpdateSet(program.Path() + "/", received, key.EDecimal, key.NDecimal, why);
    }
    const XRsaTestKey& key = TestRsaKey(512, 5);
    TempDir release, program;
    std::string why;
};

TEST_F(UpdateSet, IsTakenWhenTheSignedManifestListsEveryFileWithItsSizeAndCrc)
{
    EXPECT_TRUE(Verify({Receive("Vuq.exe"), Receive("VuqTray.exe"), Receive("Manifest")})) << why;
    // A part of the listed files is enough when the others are installed as listed.
    TempDir::WriteFile(program / "VuqTray.exe", TempDir::ReadFile(release / "VuqTray.exe"));
    EXPECT_TRUE(Verify({Receive("Manifest"), Receive("Vuq.exe")})) << why;
}

TEST_F(UpdateSet, IsRefusedWhenAListedFileIsNeitherReceivedNorInstalledAsListed)
{
    // Swapped in, such a Manifest would fail the folder's check at the next start.
    EXPECT_FALSE(Verify({Receive("Manifest"), Receive("Vuq.exe")}));
    EXPECT_EQ(why, "VuqTray.exe is listed in the update's Manifest but neither received nor installed as listed");
    TempDir::WriteFile(program / "VuqTray.exe", std::string(70000, 'u'));  // installed, but another build
    EXPECT_FALSE(Verify({Receive("Manifest"), Receive("Vuq.exe")}));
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
    EXPECT_FALSE(Verify({Receive("Vuq.exe"), Receive("extra.so"), Receive("Manifest")}));
    EXPECT_NE(why.find("extra.so is not listed"), std::string::npos) << why;

    const std::string sameSize = "new service buile";  // one byte changed: the CRC differs
    EXPECT_FALSE(Verify({Receive("Vuq.exe", &sameSize), Receive("Manifest")}));
    EXPECT_NE(why.find("Vuq.exe does not match"), std::string::npos) << why;
    const std::string longer = "new service build!";
    EXPECT_FALSE(Verify({Receive("Vuq.exe", &longer), Receive("Manifest")}));
}

TEST_F(UpdateSet, IsRefusedWhenTheManifestKeyIsNotUsable)
{
    const std::vector<std::string> received = {Receive("Vuq.exe"), Receive("Manifest")};
    EXPECT_FALSE(VerifyUpdateSet(program.Path() + "/", received, key.EDecimal, "", why));
    EXPECT_FALSE(VerifyUpdateSet(program.Path() + "/", received, key.EDecimal, "1234", why));
}

}  // namespace
