// The active user of a login seat, from the seat file systemd-logind keeps.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/LoginSeat.h"
#include "support/TempDir.h"

namespace {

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
