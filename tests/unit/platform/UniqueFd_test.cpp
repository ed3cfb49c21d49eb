#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace {

int NewFd()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, HoldsNothingUntilGivenADescriptor)
{
    plat::UniqueFd none;
    EXPECT_EQ(none.get(), -1);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.release(), -1);
    none.reset();
    EXPECT_FALSE(none);
}

TEST(UniqueFd, ClosesWhenDestroyedOrReset)
{
    const int first = NewFd();
    {
        plat::UniqueFd owner(first);
        EXPECT_TRUE(owner);
        EXPECT_EQ(owner.get(), first);
    }
    EXPECT_FALSE(IsOpen(first));

    const int a = NewFd(), b = NewFd();
    plat::UniqueFd owner(a);
    owner.reset(b);
    EXPECT_FALSE(IsOpen(a));
    EXPECT_TRUE(IsOpen(b));
    EXPECT_EQ(owner.get(), b);
    owner.reset(b);  // the descriptor it holds already: kept open
    EXPECT_TRUE(IsOpen(b));
    owner.reset();
    EXPECT_FALSE(IsOpen(b));
    EXPECT_FALSE(owner);
}

TEST(UniqueFd, ReleaseGivesTheDescriptorUpOpen)
{
    const int fd = NewFd();
    {
        plat::UniqueFd owner(fd);
        EXPECT_EQ(owner.release(), fd);
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(IsOpen(fd));
    ::close(fd);
}

TEST(UniqueFd, MovesOwnershipAndClosesWhatItReplaces)
{
    const int a = NewFd(), b = NewFd();
    plat::UniqueFd first(a);
    plat::UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), a);

    plat::UniqueFd third(b);
    third = std::move(second);
    EXPECT_FALSE(IsOpen(b));
    EXPECT_FALSE(second);
    EXPECT_EQ(third.get(), a);
    EXPECT_TRUE(IsOpen(a));

    plat::UniqueFd& same = third;
    third = std::move(same);
    EXPECT_EQ(third.get(), a);
    EXPECT_TRUE(IsOpen(a));
}

TEST(UniqueFd, ClosingKeepsErrno)
{
    const int open = NewFd();
    const int closed = NewFd();
    ::close(closed);  // its close fails with EBADF, which must not reach errno either
    for (int fd : {open, closed}) {
        errno = EMFILE;
        {
            plat::UniqueFd owner(fd);
        }
        EXPECT_EQ(errno, EMFILE) << fd;
    }
    EXPECT_FALSE(IsOpen(open));
}

}  // namespace
