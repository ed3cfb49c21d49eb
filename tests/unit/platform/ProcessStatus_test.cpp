// The accounts and the tracer of a process from its status text.
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ProcessStatus.h"

namespace {

TEST(ProcessStatus, ReadsTheAccountsAndTheTracer)
{
    const std::string head = "Name:\tvuqtray\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t77\nPid:\t77\nPPid:\t1\n";
    const struct {
        std::string text;
        bool parsed;
        std::array<std::uint32_t, 4> uids;
        bool traced;
    } cases[] = {
        {head + "TracerPid:\t0\nUid:\t1000\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\n",
         true,
         {1000, 1000, 1000, 1000},
         false},
        {head + "TracerPid:\t4242\nUid:\t0\t65534\t0\t65534\n", true, {0, 65534, 0, 65534}, true},
        {head + "TracerPid:\t0\nUid:\t4294967295\t0\t0\t0\n", true, {4294967295u, 0, 0, 0}, false},
        // Lines missing, short or not numbers.
        {head + "Uid:\t1000\t1000\t1000\t1000\n", false, {}, false},
        {head + "TracerPid:\t0\n", false, {}, false},
        {head + "TracerPid:\t0\nUid:\t1000\t1000\t1000\n", false, {}, false},
        {head + "TracerPid:\tx\nUid:\t1000\t1000\t1000\t1000\n", false, {}, false},
        {head + "TracerPid:\t0\nUid:\t1000\t-1\t1000\t1000\n", false, {}, false},
        {head + "TracerPid:\t0\nUid:\t4294967296\t0\t0\t0\n", false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        plat::ProcessStatus status;
        ASSERT_EQ(plat::ParseProcessStatus(c.text, status), c.parsed);
        if (!c.parsed) continue;
        EXPECT_EQ(status.uids, c.uids);
        EXPECT_EQ(status.traced, c.traced);
    }
}

TEST(ProcessStatus, ThisProcessIsOursAndUntraced)
{
    plat::ProcessStatus status;
    ASSERT_TRUE(plat::ReadProcessStatus(::getpid(), status));
    EXPECT_EQ(status.uids[0], ::getuid());
    EXPECT_EQ(status.uids[1], ::geteuid());
    EXPECT_FALSE(status.traced);
    EXPECT_FALSE(plat::ReadProcessStatus(0, status));
}

}  // namespace
