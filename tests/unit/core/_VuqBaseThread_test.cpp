#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "support/ScriptedThread.h"

using Lines = std::vector<LogLine>;

TEST(BaseThreadParts, NameIsCutTo32Characters)
{
    ScriptedThread t("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", {});
    EXPECT_EQ(t.GetName(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    EXPECT_EQ(t.GetState(), 15);
    EXPECT_EQ(t.GetStateText(), "Holding");
}

TEST(BaseThreadParts, StateNames)
{
    ScriptedThread t("T", {});
    const char* names[] = {"Holding",     "Startup",   "Down",       "Error",     "Debug", "Idle",
                           "Process",     "Available", "Halted",     "Ready",     "Pause", "Waiting",
                           "WaitConnect", "Receive",   "Disconnect", "Initialize"};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t.StateName(15 + i), names[i]);
    EXPECT_EQ(t.StateName(14), "Unknown State 14");
    EXPECT_EQ(t.StateName(31), "Unknown State 31");
    EXPECT_EQ(t.StateName(201), "Unknown State 201");
    t.SetState(201);
    EXPECT_EQ(t.GetStateText(), "Unknown State 201");
}

TEST(BaseThreadParts, TimerRunsOnTheSteadyClock)
{
    plat::ScopedFakeClock clock;
    ScriptedThread t("T", {});
    t.SetTimer(10);
    EXPECT_FALSE(t.TimerExpired());
    clock->AdvanceMs(10000);
    EXPECT_FALSE(t.TimerExpired());
    clock->AdvanceMs(1);
    EXPECT_TRUE(t.TimerExpired());
}

TEST(BaseThreadParts, HexDumpOf33BytesInRowsOf16)
{
    ScriptedThread t("T", {});
    const std::string data = std::string("0123456789ABCDEF") + "{abcdefghijklmn\x01" + "Z";
    ASSERT_EQ(data.size(), 33u);
    t.HexDump("Rx", 33, data.data());
    const Lines expected = {
        {"Rx === BEGINS  33 Bytes", 3},
        {"Rx 0000: 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46    0123456789ABCDEF", 3},
        {"Rx 0016: 7B 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 01    .abcdefghijklmn.", 3},
        {"Rx 0032: 5A " + std::string(45, ' ') + "   Z" + std::string(15, ' '), 3},
        {"Rx === ENDS", 3},
    };
    EXPECT_EQ(t.Lines(), expected);
}

TEST(BaseThreadParts, HexDumpEdges)
{
    ScriptedThread t("T", {});
    t.HexDump("Tx", 0, "");
    EXPECT_TRUE(t.Lines().empty());
    t.HexDump("Tx", -4, "");
    EXPECT_EQ(t.Lines(), (Lines{{"Tx === ABORTED HexDump of -4 Bytes", 3}}));
    t.ClearLines();
    t.HexDump("Tx", 3, "\x02\x7A\x7F");
    EXPECT_EQ(t.Lines(), (Lines{{"Tx === BEGINS  3 Bytes", 3},
                                {"Tx 0000: 02 7A 7F " + std::string(15, ' ') + "   .z.     ", 3},
                                {"Tx === ENDS", 3}}));
}

TEST(BaseThreadParts, HexDumpLimitedShowsTheFirst32Bytes)
{
    ScriptedThread t("T", {});
    std::string data(100, 'a');
    t.HexDumpLimited("Rx", 100, data.data());
    Lines lines = t.Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].text, "Rx100 === BEGINS  32 Bytes");
    EXPECT_EQ(lines[1].text, "Rx100 0000: 61 61 61 61 61 61 61 61    aaaaaaaa");
    EXPECT_EQ(lines[4].text, "Rx100 0024: 61 61 61 61 61 61 61 61    aaaaaaaa");
    EXPECT_EQ(lines[5].text, "Rx100 === ENDS");

    t.ClearLines();
    t.HexDumpLimited("Rx", 32, data.data());
    EXPECT_EQ(t.Lines().front().text, "Rx === BEGINS  32 Bytes");
}
