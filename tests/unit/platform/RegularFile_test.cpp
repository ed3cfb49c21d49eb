#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/TempDir.h"
#include "platform/RegularFile.h"

TEST(RegularFile, OpensOnlyRegularFilesAndNeverBlocks)
{
    TempDir dir;
    TempDir::WriteFile(dir / "data", "0123456789");
    ASSERT_EQ(symlink((dir / "data").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: a blocking open would hang here
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);

    struct Case {
        const char* name;
        int error;
    } cases[] = {{"data", 0}, {"missing", ENOENT}, {"link", ELOOP}, {"fifo", EINVAL}, {"folder", EINVAL}};
    for (const Case& c : cases) {
        plat::RegularFile file;
        EXPECT_EQ(file.Open(dir / c.name), c.error) << c.name;
        EXPECT_EQ(file.IsOpen(), c.error == 0) << c.name;
    }
    plat::RegularFile file;
    EXPECT_EQ(file.Open(std::string("data\0x", 6)), EINVAL);  // a name with NUL never names another file

    ASSERT_EQ(file.Open(dir / "data"), 0);
    EXPECT_EQ(file.Size(), 10);
    char buffer[4];
    std::string read;
    for (long n; (n = file.Read(buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(read, "0123456789");
    file.Close();
    EXPECT_EQ(file.Read(buffer, sizeof buffer), -1);
}

TEST(RegularFile, AnExclusiveLockIsRefusedWhileAnotherHolderHasOne)
{
    TempDir dir;
    TempDir::WriteFile(dir / "data", "x");
    plat::RegularFile first, second;
    ASSERT_EQ(first.Open(dir / "data"), 0);
    ASSERT_EQ(second.Open(dir / "data"), 0);
    EXPECT_EQ(first.LockExclusive(), 0);
    EXPECT_EQ(second.LockExclusive(), EWOULDBLOCK);
    first.Close();  // closing releases the lock
    EXPECT_EQ(second.LockExclusive(), 0);
    plat::RegularFile closed;
    EXPECT_EQ(closed.LockExclusive(), EBADF);
}
