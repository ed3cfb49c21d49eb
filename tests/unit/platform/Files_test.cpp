#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/TempDir.h"
#include "platform/Files.h"

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Restores the process's file-creation mask at the end of a test.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

}  // namespace

TEST(Files, AppendCreatesAndAppends)
{
    ScopedUmask mask(022);
    TempDir dir;
    std::string path = dir / "A.LOG";
    ASSERT_TRUE(plat::AppendToFile(path, "one\r\n"));
    ASSERT_TRUE(plat::AppendToFile(path, "two\r\n"));
    EXPECT_EQ(TempDir::ReadFile(path), "one\r\ntwo\r\n");
    EXPECT_EQ(ModeOf(path), 0640u);
}

TEST(Files, AppendSetsTheModificationTimeWhenGiven)
{
    TempDir dir;
    std::string path = dir / "A.LOG";
    const std::int64_t when = 1363341600LL * 1000000000LL + 5;
    ASSERT_TRUE(plat::AppendToFile(path, "x", when));
    std::vector<plat::FolderEntry> entries = plat::ListFolder(dir.Path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].ModifiedNs, when);
}

TEST(Files, AppendFailsOnALockedFileAndLeavesItAlone)
{
    TempDir dir;
    std::string path = dir / "A.LOG";
    TempDir::WriteFile(path, "kept");
    int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    EXPECT_FALSE(plat::AppendToFile(path, "lost?"));
    ::close(other);
    EXPECT_EQ(TempDir::ReadFile(path), "kept");
    EXPECT_TRUE(plat::AppendToFile(path, "+more"));
    EXPECT_EQ(TempDir::ReadFile(path), "kept+more");
}

TEST(Files, AppendNeverFollowsALinkNorWritesAPipe)
{
    TempDir dir;
    std::string target = dir / "target";
    TempDir::WriteFile(target, "secret");
    ASSERT_EQ(::symlink(target.c_str(), (dir / "link.LOG").c_str()), 0);
    EXPECT_FALSE(plat::AppendToFile(dir / "link.LOG", "x"));
    EXPECT_EQ(TempDir::ReadFile(target), "secret");

    ASSERT_EQ(::mkfifo((dir / "fifo.LOG").c_str(), 0600), 0);
    EXPECT_FALSE(plat::AppendToFile(dir / "fifo.LOG", "x"));  // and returns at once
}

TEST(Files, ListFolderDescribesLinksWithoutFollowingThem)
{
    TempDir dir;
    TempDir::WriteFile(dir / "file", "x");
    TempDir::WriteFile(dir / ".hidden", "x");
    ::mkdir((dir / "sub").c_str(), 0700);
    ::symlink((dir / "file").c_str(), (dir / "link").c_str());
    std::vector<plat::FolderEntry> entries = plat::ListFolder(dir.Path());
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
    ASSERT_EQ(entries.size(), 4u);
    struct Expected {
        const char* name;
        bool regular, hidden;
    } expected[] = {{".hidden", true, true}, {"file", true, false}, {"link", false, false}, {"sub", false, false}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].Name, expected[i].name);
        EXPECT_EQ(entries[i].IsRegular, expected[i].regular) << expected[i].name;
        EXPECT_EQ(entries[i].IsHidden, expected[i].hidden) << expected[i].name;
    }
    EXPECT_TRUE(plat::ListFolder(dir / "missing").empty());
}

TEST(Files, DeleteOnlyRegularFiles)
{
    TempDir dir;
    TempDir::WriteFile(dir / "file", "x");
    ::mkdir((dir / "sub").c_str(), 0700);
    ::symlink((dir / "file").c_str(), (dir / "link").c_str());
    EXPECT_FALSE(plat::DeleteRegularFile(dir / "sub"));
    EXPECT_FALSE(plat::DeleteRegularFile(dir / "link"));
    EXPECT_FALSE(plat::DeleteRegularFile(dir / "missing"));
    EXPECT_TRUE(plat::DeleteRegularFile(dir / "file"));
    EXPECT_EQ(plat::ListFolder(dir.Path()).size(), 2u);  // the folder and the dangling link stay
}

TEST(Files, MakeFoldersCreatesParentsWithTheMode)
{
    ScopedUmask mask(022);
    TempDir dir;
    std::string deep = dir / "a/b/c/";
    EXPECT_TRUE(plat::MakeFolders(deep));
    EXPECT_EQ(ModeOf(dir / "a"), 0750u);
    EXPECT_EQ(ModeOf(dir / "a/b/c"), 0750u);
    EXPECT_TRUE(plat::MakeFolders(deep));  // already there
    TempDir::WriteFile(dir / "plain", "x");
    EXPECT_FALSE(plat::MakeFolders(dir / "plain/sub"));
}
