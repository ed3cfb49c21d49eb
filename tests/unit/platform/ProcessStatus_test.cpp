// The accounts and the tracer of a process from its status text, and the active user of a login seat.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/LoginSeat.h"
#include "platform/ProcessStatus.h"
#include "support/TempDir.h"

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

TEST(LoginSeat, TheActiveUserOfTheSeat)
{
    const std::string head =
        "# This is private data. Do not parse.\nIS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_GRAPHICAL=1\n";
    const struct {
        std::string text;
        std::optional<std::uint32_t> user;
    } cases[] = {
        {head + "ACTIVE=c2\nACTIVE_UID=1000\nSESSIONS=c2 c1\nUIDS=1000 120\n", 1000},
        {head + "ACTIVE=1\nACTIVE_UID=0\n", 0},
        // No active session: the seat stands at a greeter or a console nobody logged in at.
        {head + "SESSIONS=\nUIDS=\n", std::nullopt},
        {head + "ACTIVE_UID=\n", std::nullopt},
        {head + "ACTIVE_UID=10x0\n", std::nullopt},
        {head + "ACTIVE_UID=-1\n", std::nullopt},
        {head + "ACTIVE_UID=4294967295\n", std::nullopt},
        {head + "ACTIVE_UID=99999999999\n", std::nullopt},
        {head + "XACTIVE_UID=1000\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plat::ParseSeatActiveUser(c.text), c.user);
    }
}

TEST(LoginSeat, TheSeatFileLiesBelowTheMachineRoot)
{
    TempDir root;
    const std::string file = plat::SeatFile(root.Path());
    EXPECT_EQ(file, root / "run/systemd/seats/seat0");
    EXPECT_EQ(plat::SeatFile(""), "/run/systemd/seats/seat0");
    EXPECT_EQ(plat::SeatActiveUser(file), std::nullopt);  // no seat at all
    std::filesystem::create_directories(root / "run/systemd/seats");
    TempDir::WriteFile(file, "IS_SEAT0=1\nACTIVE=c7\nACTIVE_UID=1001\n");
    EXPECT_EQ(plat::SeatActiveUser(file), 1001u);
}

}  // namespace
