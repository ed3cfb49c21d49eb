// The restarter's command line and the version of its command file's header.
#include "utilities/restart/RestartManagerThread.h"

#include <gtest/gtest.h>

TEST(RestartCommandLine, NamesTheCommandFileByItsLastSwitchKeepingTheCase)
{
    const struct {
        std::vector<std::string> arguments;
        bool named, blocked;
        std::string path;
    } cases[] = {
        {{"/opt/vuq/VuqRestart", "-file=/opt/vuq/VUQRESTART.CMD"}, true, false, "/opt/vuq/VUQRESTART.CMD"},
        {{"VuqRestart", "/FILE=/opt/Vuq/Restart.Cmd"}, true, false, "/opt/Vuq/Restart.Cmd"},
        {{"VuqRestart", "-FileName=a=b"}, true, false, "a=b"},  // after the first "="
        {{"VuqRestart", "-file=one", "-file=two"}, true, false, "two"},
        {{"VuqRestart", "-file=one", "-file"}, true, true, "one"},  // a bare switch blocks the run
        {{"VuqRestart", "-file", "-file=one"}, true, true, "one"},
        {{"VuqRestart", "-file="}, true, false, ""},
        {{"VuqRestart", "--file=x", "file=x", "-fil=x", "-other=x", ""}, false, false, ""},
        // The program's own path is never a switch, even where it looks like one.
        {{"/filesrv/VuqRestart"}, false, false, ""},
        {{}, false, false, ""},
    };
    for (const auto& c : cases) {
        const XRestartCommandLine line = ParseRestartCommandLine(c.arguments);
        const std::string trace = c.arguments.size() > 1 ? c.arguments[1] : "(none)";
        EXPECT_EQ(line.Named, c.named) << trace;
        EXPECT_EQ(line.Blocked, c.blocked) << trace;
        EXPECT_EQ(line.Path, c.path) << trace;
    }
}

TEST(RestartCommandLine, TheVersionIsTheNumberBeforeTheFirstBlank)
{
    const struct {
        const char* header;
        std::optional<double> version;
    } cases[] = {
        {"1.0 VUQRESTART.CMD", 1.0},
        {"1.0", 1.0},  // no blank: 1.0 whatever the text
        {"anything", 1.0},
        {"2.0 newer", 2.0},
        {"1 x", 1.0},
        {"0.5 x", 0.5},
        {"+1.5e0 x", 1.5},
        {"-1 x", -1.0},
        {".5 x", 0.5},
        {"1. x", 1.0},
        {"1,0 x", std::nullopt},  // "." is the separator whatever the locale
        {"one x", std::nullopt},
        {" 1.0", std::nullopt},  // nothing before the blank
        {"1e x", std::nullopt},
        {"nan x", std::nullopt},
        {"inf x", std::nullopt},
        {"0x1 x", std::nullopt},
        {"1.0.0 x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ScriptVersion(c.header), c.version) << c.header;
}

TEST(RestartCommandLine, StateNamesAndServiceStateTexts)
{
    const char* const states[] = {"Header",     "AppType",      "WaitProcessDie", "StopService",      "Command",
                                  "DeletePath", "DeleteName",   "RenamePath",     "RenameSource",     "RenameTarget",
                                  "Complete",   "SpawnProcess", "StartService",   "AbortWithRestart", "Abort"};
    for (int s = 0; s <= 14; ++s) EXPECT_EQ(ZRestartManagerThread::ScriptStateName(s), states[s]);
    EXPECT_EQ(ZRestartManagerThread::ScriptStateName(15), "Unknown State 15");
    EXPECT_EQ(ZRestartManagerThread::ScriptStateName(-1), "Unknown State -1");
    EXPECT_EQ(ssHeader, 0);
    EXPECT_EQ(ssAbort, 14);
    const char* const texts[] = {"unknown",          "stopped",       "start pending", "stop pending", "running",
                                 "continue pending", "pause pending", "paused",        "unknown"};
    for (int s = 0; s <= 8; ++s) EXPECT_EQ(ZRestartManagerThread::ServiceStateText(s), texts[s]) << s;
}
