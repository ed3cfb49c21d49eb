#include "platform/Registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "platform/AtomicFile.h"
#include "platform/MachineFolders.h"

using plat::FileRegistry;
using plat::RegStatus;
using plat::RegType;
using plat::RegValue;

namespace {

const std::string kKey = "HKLM\\SOFTWARE\\Tarvix Corporation\\Vuq";

class RegistryTest : public ::testing::Test {
protected:
    TempDir root;
    FileRegistry reg{plat::RegistryFilePath(root.Path())};
};

TEST_F(RegistryTest, FileLivesUnderTheMachineRoot)
{
    EXPECT_EQ(plat::RegistryFilePath(root.Path()), root.Path() + "/etc/vuq/registry");
    EXPECT_EQ(plat::RegistryFilePath(""), "/etc/vuq/registry");
    EXPECT_EQ(plat::RegistryFilePath("/"), "/etc/vuq/registry");
}

TEST_F(RegistryTest, StringValuesRoundTrip)
{
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"Plain", "10.0.0.5"},
        {"Empty", ""},
        {"Blanks", "  two  blanks  "},
        {"Quotes", "say \"hi\" and \"\""},
        {"Backslashes", "C:\\Tarvix\\Vuq\\ and \\\\server\\x41"},
        {"Escape look-alike", "\\x0A is not a newline"},
        {"Line breaks", "one\r\ntwo\nthree\r"},
        {"Control", std::string("nul\0tab\tdel\x7F"
                                "esc\x1B",
                                16)},
        {"High bytes", "caf\xC3\xA9 \xFF\x80"},
        {"Section look-alike", "]\n[HKLM\\Other]\n\"x\"=sz:\"y\""},
    };
    for (const auto& c : cases) ASSERT_TRUE(reg.WriteString(kKey, c.name, c.text).Ok()) << c.name;
    FileRegistry other(reg.Path());  // a second reader of the same file
    for (const auto& c : cases) {
        std::string got = "unset";
        ASSERT_TRUE(other.ReadString(kKey, c.name, got).Ok()) << c.name;
        EXPECT_EQ(got, c.text) << c.name;
    }
    FileRegistry::Content content;
    std::string error;
    ASSERT_TRUE(FileRegistry::Parse(TempDir::ReadFile(reg.Path()), content, error)) << error;
    ASSERT_EQ(content.size(), 1u);  // the look-alike made no key of its own
    EXPECT_EQ(content[0].path, kKey);
    EXPECT_EQ(content[0].values.size(), std::size(cases));
}

TEST_F(RegistryTest, DwordValuesRoundTripAndKeepTheirType)
{
    for (std::uint32_t v : {0u, 1u, 0x1F90u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        ASSERT_TRUE(reg.WriteDword(kKey, "TypesSupported", v).Ok());
        std::uint32_t got = 12345;
        ASSERT_TRUE(reg.ReadDword(kKey, "TypesSupported", got).Ok());
        EXPECT_EQ(got, v);
    }
    std::string text;
    EXPECT_EQ(reg.ReadString(kKey, "TypesSupported", text).status, RegStatus::WrongType);
    ASSERT_TRUE(reg.WriteString(kKey, "KWBPort", "1F90").Ok());
    std::uint32_t n = 0;
    EXPECT_EQ(reg.ReadDword(kKey, "KWBPort", n).status, RegStatus::WrongType);
}

TEST_F(RegistryTest, TheFileIsReadableText)
{
    ASSERT_TRUE(reg.WriteString(kKey, "KWBAddress", "10.0.0.5").Ok());
    ASSERT_TRUE(reg.WriteDword(kKey, "TypesSupported", 7).Ok());
    ASSERT_TRUE(reg.WriteString(kKey, "Odd", "a\"b\\c\nd").Ok());
    const std::string file = TempDir::ReadFile(reg.Path());
    EXPECT_NE(file.find("[HKLM\\SOFTWARE\\Tarvix Corporation\\Vuq]\n"
                        "\"KWBAddress\"=sz:\"10.0.0.5\"\n"
                        "\"TypesSupported\"=dword:00000007\n"
                        "\"Odd\"=sz:\"a\\x22b\\\\c\\x0Ad\"\n"),
              std::string::npos)
        << file;
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirFirstSpelling)
{
    ASSERT_TRUE(reg.WriteString(kKey, "P2PEEnabled", "N").Ok());
    ASSERT_TRUE(reg.WriteString("hklm\\software\\tarvix corporation\\VUQ", "p2peenabled", "Y").Ok());
    std::string got;
    ASSERT_TRUE(reg.ReadString(kKey, "P2PEENABLED", got).Ok());
    EXPECT_EQ(got, "Y");
    const std::string file = TempDir::ReadFile(reg.Path());
    EXPECT_NE(file.find("[" + kKey + "]\n\"P2PEEnabled\"=sz:\"Y\"\n"), std::string::npos) << file;
}

TEST_F(RegistryTest, MissingKeysAndValues)
{
    std::string got;
    EXPECT_EQ(reg.ReadString(kKey, "KWBAddress", got).status, RegStatus::NotFound);  // no file at all
    EXPECT_EQ(reg.KeyExists(kKey).status, RegStatus::NotFound);
    ASSERT_TRUE(reg.CreateKey(kKey).Ok());
    EXPECT_TRUE(reg.KeyExists(kKey).Ok());
    EXPECT_TRUE(reg.KeyExists("HKLM\\SOFTWARE").Ok());  // a parent of a stored key
    EXPECT_EQ(reg.KeyExists("HKLM\\SOFT").status, RegStatus::NotFound);
    EXPECT_EQ(reg.ReadString(kKey, "KWBAddress", got).status, RegStatus::NotFound);
    EXPECT_EQ(reg.DeleteValue(kKey, "KWBAddress").status, RegStatus::NotFound);
}

TEST_F(RegistryTest, DeleteValueRemovesOnlyThatValue)
{
    ASSERT_TRUE(reg.WriteString(kKey, "A", "1").Ok());
    ASSERT_TRUE(reg.WriteString(kKey, "B", "2").Ok());
    ASSERT_TRUE(reg.DeleteValue(kKey, "a").Ok());
    std::string got;
    EXPECT_EQ(reg.ReadString(kKey, "A", got).status, RegStatus::NotFound);
    ASSERT_TRUE(reg.ReadString(kKey, "B", got).Ok());
    EXPECT_EQ(got, "2");
    EXPECT_TRUE(reg.KeyExists(kKey).Ok());
}

TEST_F(RegistryTest, NamesThatCannotBeStoredAreRefused)
{
    const struct {
        std::string key, name;
    } cases[] = {
        {"HKLM\\SOFT\nWARE", "X"},       {"HKLM\\SOFTWARE\x01", "X"}, {kKey, "Log\nLevel"},
        {kKey, std::string("Nul\0", 4)}, {kKey, "Tab\there"},         {"", "X"},
        {"\\HKLM\\SOFTWARE", "X"},       {"HKLM\\SOFTWARE\\", "X"},   {"HKLM\\\\SOFTWARE", "X"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reg.WriteString(c.key, c.name, "v").status, RegStatus::BadName) << c.key << "/" << c.name;
        std::string got;
        EXPECT_EQ(reg.ReadString(c.key, c.name, got).status, RegStatus::BadName);
        EXPECT_EQ(reg.DeleteValue(c.key, c.name).status, RegStatus::BadName);
    }
    EXPECT_EQ(reg.CreateKey("HKLM\\A\rB").status, RegStatus::BadName);
    EXPECT_EQ(::access(reg.Path().c_str(), F_OK), -1);  // nothing was written
}

TEST_F(RegistryTest, FilesAreCreatedRootOwnedWithTheirModes)
{
    ::umask(077);  // the modes must not depend on the umask
    ASSERT_TRUE(reg.WriteString(kKey, "A", "1").Ok());
    ::umask(022);
    struct stat file {
    }, lock{}, dir{};
    ASSERT_EQ(::stat(reg.Path().c_str(), &file), 0);
    ASSERT_EQ(::stat((reg.Path() + ".lock").c_str(), &lock), 0);
    ASSERT_EQ(::stat(plat::ConfigFolder(root.Path()).c_str(), &dir), 0);
    EXPECT_EQ(file.st_mode & 07777, 0644u);
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
    if (::geteuid() == 0) {
        EXPECT_EQ(file.st_uid, 0u);
        EXPECT_EQ(lock.st_uid, 0u);
    }
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
}

TEST_F(RegistryTest, RootRefusesAFileOthersMayChange)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(reg.WriteString(kKey, "KWBAddress", "10.0.0.5").Ok());
    const std::string before = TempDir::ReadFile(reg.Path());
    const struct {
        uid_t owner;
        mode_t mode;
    } cases[] = {{0, 0664}, {0, 0646}, {4321, 0644}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(reg.Path().c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(reg.Path().c_str(), c.mode), 0);
        std::string got;
        auto r = reg.ReadString(kKey, "KWBAddress", got);
        EXPECT_EQ(r.status, RegStatus::Failed);
        EXPECT_NE(r.error.find("refused"), std::string::npos) << r.error;
        EXPECT_EQ(reg.WriteString(kKey, "KWBAddress", "10.6.6.6").status, RegStatus::Failed);
    }
    EXPECT_EQ(TempDir::ReadFile(reg.Path()), before);
    ASSERT_EQ(::chown(reg.Path().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(reg.Path().c_str(), 0644), 0);
    std::string got;
    EXPECT_TRUE(reg.ReadString(kKey, "KWBAddress", got).Ok());
}

TEST_F(RegistryTest, AnInterruptedRewriteIsNeverSeen)
{
    ASSERT_TRUE(reg.WriteString(kKey, "KWBAddress", "10.0.0.5").Ok());
    const std::string before = TempDir::ReadFile(reg.Path());
    // A writer killed in the middle of its rewrite leaves a torn temporary file behind.
    TempDir::WriteFile(reg.Path() + ".tmp", before.substr(0, before.size() / 2));
    std::string got;
    ASSERT_TRUE(reg.ReadString(kKey, "KWBAddress", got).Ok());
    EXPECT_EQ(got, "10.0.0.5");
    // The next writer replaces the leftover and carries every value over.
    ASSERT_TRUE(reg.WriteString(kKey, "KWBPort", "115C").Ok());
    EXPECT_EQ(::access((reg.Path() + ".tmp").c_str(), F_OK), -1);
    ASSERT_TRUE(reg.ReadString(kKey, "KWBAddress", got).Ok());
    EXPECT_EQ(got, "10.0.0.5");
    ASSERT_TRUE(reg.ReadString(kKey, "KWBPort", got).Ok());
    EXPECT_EQ(got, "115C");
}

TEST_F(RegistryTest, AMalformedFileIsReportedAndNeverOverwritten)
{
    std::string error;
    ASSERT_TRUE(plat::MakeFolders(plat::ConfigFolder(root.Path()), 0755, error));
    const std::string bad = "[HKLM\\SOFTWARE\\Tarvix Corporation\\Vuq]\n\"KWBAddress\"=sz:\"10.0.0.5\n";
    TempDir::WriteFile(reg.Path(), bad);
    ::chmod(reg.Path().c_str(), 0644);
    std::string got;
    auto r = reg.ReadString(kKey, "KWBAddress", got);
    EXPECT_EQ(r.status, RegStatus::Failed);
    EXPECT_NE(r.error.find("line 2"), std::string::npos) << r.error;
    EXPECT_EQ(reg.WriteString(kKey, "KWBPort", "115C").status, RegStatus::Failed);
    EXPECT_EQ(TempDir::ReadFile(reg.Path()), bad);
}

TEST_F(RegistryTest, ARefusedFileSaysWhy)
{
    std::string error;
    ASSERT_TRUE(plat::MakeFolders(plat::ConfigFolder(root.Path()), 0755, error));
    const std::string key = "[HKLM\\SOFTWARE\\Tarvix Corporation\\Vuq]";
    const struct {
        std::string text, reason;
    } cases[] = {
        {key + "\r\n\"KWBAddress\"=sz:\"10.0.0.5\"\r\n", "registry line 1 holds CR (its lines must end in LF alone)"},
        {key + "\n\"KWBAddress\"=sz:\"10.0.0.5\"\r\n", "registry line 2 holds CR (its lines must end in LF alone)"},
        {key + "\n\"KWB" + std::string(1, '\0') + "Address\"=sz:\"10.0.0.5\"\n", "registry line 2 holds a NUL byte"},
        {key + "\nKWBAddress=10.0.0.5\n", "malformed registry line 2"},
    };
    for (const auto& c : cases) {
        TempDir::WriteFile(reg.Path(), c.text);
        ::chmod(reg.Path().c_str(), 0644);
        std::string got;
        auto r = reg.ReadString(kKey, "KWBAddress", got);
        EXPECT_EQ(r.status, RegStatus::Failed);
        EXPECT_EQ(r.error, c.reason + " in " + reg.Path());
    }
}

TEST_F(RegistryTest, AnUnchangedWriteLeavesTheFileAlone)
{
    ASSERT_TRUE(reg.WriteString(kKey, "A", "1").Ok());
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(reg.Path().c_str(), &before), 0);
    ASSERT_TRUE(reg.WriteString(kKey, "a", "1").Ok());
    ASSERT_EQ(::stat(reg.Path().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(RegistryTest, TwoWritingProcessesLoseNothing)
{
    const int kEach = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            FileRegistry mine(reg.Path());
            for (int i = 0; i < kEach; ++i)
                if (!mine.WriteDword(kKey, "W" + std::to_string(c) + "-" + std::to_string(i), i).Ok()) ::_exit(1);
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kEach; ++i) {
            std::uint32_t got = 0xFFFF;
            ASSERT_TRUE(reg.ReadDword(kKey, "W" + std::to_string(c) + "-" + std::to_string(i), got).Ok());
            EXPECT_EQ(got, static_cast<std::uint32_t>(i));
        }
}

}  // namespace
