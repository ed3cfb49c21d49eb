// The instance lock: one holder at a time, which a refused taker can name; a file an earlier holder left is
// taken over.
#include "platform/InstanceLock.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

TEST(InstanceLock, OneHolderAtATimeNamedByItsPid)
{
    TempDir root;
    const std::string path = plat::InstanceLockPath(root.Path(), "frmVuqService");
    EXPECT_EQ(path, root / "run/vuq/frmVuqService.instance");
    // What an earlier holder that ended left behind.
    std::filesystem::create_directories(root / "run/vuq");
    TempDir::WriteFile(path, "999999999\nmore\n");
    std::optional<plat::InstanceLock> first(std::in_place, path);
    ASSERT_TRUE(first->Held()) << first->Error();
    EXPECT_EQ(first->Holder(), ::getpid());
    EXPECT_EQ(TempDir::ReadFile(path), std::to_string(::getpid()) + "\n");

    // Another open of the file is another taker, even in this process.
    const plat::InstanceLock second(path);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(second.Holder(), ::getpid());
    EXPECT_EQ(second.Error(), path + " is held by process " + std::to_string(::getpid()));

    first.reset();
    const plat::InstanceLock third(path);
    EXPECT_TRUE(third.Held()) << third.Error();
}

TEST(InstanceLock, ALinkInPlaceOfTheFileIsNotFollowed)
{
    TempDir root, outside;
    std::filesystem::create_directories(root / "run/vuq");
    TempDir::WriteFile(outside / "target", "kept");
    const std::string path = plat::InstanceLockPath(root.Path(), "frmVuqService");
    std::filesystem::create_symlink(outside / "target", path);
    const plat::InstanceLock lock(path);
    EXPECT_FALSE(lock.Held());
    EXPECT_NE(lock.Error().find("cannot open the lock file"), std::string::npos) << lock.Error();
    EXPECT_EQ(TempDir::ReadFile(outside / "target"), "kept");
}

}  // namespace
