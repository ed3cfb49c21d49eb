#include "platform/FolderHandle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/TempDir.h"

TEST(FolderHandle, BareNamesOnly)
{
    const struct {
        std::string name;
        bool bare;
    } cases[] = {{"vuq", true},
                 {"Vuq_e.ex_", true},
                 {".hidden", true},
                 {"a b", true},
                 {std::string(255, 'x'), true},
                 {std::string(256, 'x'), false},
                 {"", false},
                 {".", false},
                 {"..", false},
                 {"a/b", false},
                 {"a\\b", false},
                 {"/etc", false},
                 {"a\nb", false},
                 {"a\x1c"
                  "b",
                  false},
                 {"a\x7f", false},
                 {std::string("a\0b", 3), false}};
    for (const auto& c : cases) EXPECT_EQ(plat::IsBareName(c.name), c.bare) << c.name;
}

TEST(FolderHandle, ActsInsideTheFolderWithoutFollowingLinksOrReplacing)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "prog/Utils");
    TempDir::WriteFile(dir / "prog/a", "A");
    TempDir::WriteFile(dir / "prog/b", "B");
    TempDir::WriteFile(dir / "outside", "O");
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "prog/link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Path().c_str(), (dir / "prog/Driver").c_str()), 0);

    plat::FolderHandle prog, utils, driver;
    ASSERT_EQ(prog.Open(dir / "prog"), 0);
    EXPECT_EQ(prog.Kind("a"), plat::EntryKind::Regular);
    EXPECT_EQ(prog.Kind("missing"), plat::EntryKind::Missing);
    EXPECT_EQ(prog.Kind("link"), plat::EntryKind::Other);
    EXPECT_EQ(prog.Kind("Utils"), plat::EntryKind::Other);
    EXPECT_EQ(prog.Kind("../outside"), plat::EntryKind::Other);  // never a name outside

    EXPECT_EQ(utils.OpenSub(prog, "Utils"), 0);
    EXPECT_NE(driver.OpenSub(prog, "Driver"), 0);  // a link to elsewhere is not a subfolder
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(driver.OpenSub(prog, "a"), ENOTDIR);
    EXPECT_NE(driver.Open(dir / "prog/Driver"), 0);
    EXPECT_EQ(driver.OpenSub(prog, "../prog"), EINVAL);

    EXPECT_EQ(prog.RenameNoReplace("a", "b"), EEXIST);
    EXPECT_EQ(TempDir::ReadFile(dir / "prog/b"), "B");
    EXPECT_EQ(prog.RenameNoReplace("a", "../moved"), EINVAL);
    EXPECT_EQ(prog.RenameNoReplace("a", "c"), 0);
    EXPECT_EQ(TempDir::ReadFile(dir / "prog/c"), "A");
    EXPECT_EQ(prog.Unlink("link"), 0);  // the link goes, not what it names
    EXPECT_EQ(TempDir::ReadFile(dir / "outside"), "O");
    EXPECT_EQ(prog.Unlink("Utils"), EISDIR);
    EXPECT_EQ(prog.Unlink("missing"), ENOENT);
}

TEST(FolderHandle, APathIsOpenedPartByPartMakingWhatIsMissingAndNeverThroughALink)
{
    TempDir dir, outside;
    std::filesystem::create_directories(dir / "real");
    ASSERT_EQ(::symlink(outside.Path().c_str(), (dir / "link").c_str()), 0);
    TempDir::WriteFile(dir / "file", "");
    const struct {
        std::string path;
        int result;
    } cases[] = {
        {dir / "real", 0},
        {dir / "real/", 0},
        {dir / "made/in/parts", 0},
        {dir / "link", ENOTDIR},  // O_DIRECTORY with O_NOFOLLOW: a link is no folder
        {dir / "link/below", ENOTDIR},
        {dir / "file/below", ENOTDIR},
        {dir / "real/../link", EINVAL},
        {"relative/path", EINVAL},
        {"", EINVAL},
    };
    const mode_t old = ::umask(022);
    for (const auto& c : cases) {
        plat::FolderHandle folder;
        EXPECT_EQ(folder.OpenMaking(c.path), c.result) << c.path;
        EXPECT_EQ(folder.IsOpen(), c.result == 0) << c.path;
    }
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "made/in").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_FALSE(std::filesystem::exists(outside / "below"));

    plat::FolderHandle made;
    ASSERT_EQ(made.OpenMaking(dir / "made/in/parts"), 0);
    EXPECT_TRUE(made.Append("log", "one\n"));
    EXPECT_TRUE(made.Append("log", "two\n"));
    EXPECT_EQ(TempDir::ReadFile(dir / "made/in/parts/log"), "one\ntwo\n");
    EXPECT_EQ(made.FileSize("log"), 8);
    EXPECT_EQ(made.FileSize("missing"), 0);
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "made/in/parts/tolink").c_str()), 0);
    EXPECT_EQ(made.FileSize("tolink"), -1);
    EXPECT_FALSE(made.Append("tolink", "x"));
    EXPECT_EQ(TempDir::ReadFile(dir / "file"), "");
    ASSERT_EQ(made.List().size(), 2u);
}
