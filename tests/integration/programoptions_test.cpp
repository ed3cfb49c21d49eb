// Every program of the suite and of its tools explains itself: --help writes its usage and --version its
// version and build number, both with exit code 0, wherever they stand (never taken as an option's value).
// VuqRestart without a command file it can run, and the programs of the X display without a display, say
// why on standard error and end at once with a failure.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/BuildManager.h"
#include "platform/ProcessSpawner.h"

namespace {

struct Program {
    const char* name;
    const char* path;
};

#include "ProgramPaths.h"

// Runs the program with DISPLAY and the toolkit's platform unset; its exit code, and what it wrote on
// standard output, or with errorOnly on standard error.
int RunProgram(const std::string& path, const std::vector<std::string>& arguments, std::string& output,
               bool errorOnly = false)
{
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "QT_QPA_PLATFORM"};
    if (errorOnly) argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null"});
    argv.push_back(path);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string why;
    const int exit = plat::RunAndCollect(argv, output, 60000, why);
    output += why;
    return exit;
}

TEST(ProgramOptions, EveryProgramAnswersHelpAndVersion)
{
    const std::string version = ZBuildManager::ProgramFileVersion() + " (build " + std::to_string(VUQ_BUILD_NUMBER) +
                                ")";
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        std::string output;
        EXPECT_EQ(RunProgram(program.path, {"--help"}, output), 0);
        EXPECT_EQ(output.rfind(std::string("usage: ") + program.name + " ", 0) == 0 ||
                      output.rfind(std::string("usage: ") + program.name + "\n", 0) == 0,
                  true)
            << output;
        output.clear();
        EXPECT_EQ(RunProgram(program.path, {"--version"}, output), 0);
        EXPECT_EQ(output, std::string(program.name) + " " + version + "\n");
    }
}

const char* PathOf(const std::string& name)
{
    for (const Program& program : kPrograms)
        if (name == program.name) return program.path;
    return nullptr;
}

TEST(ProgramOptions, HelpIsAnOptionNeverAValue)
{
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"vuq-gateway", {"--port", "--help"}},  {"vuq-gateway", {"--params", "--version"}},
        {"vuq-update", {"--folder", "--help"}}, {"vuq-demopos", {"--library", "--help"}},
        {"vuq-demopos", {"--play", "--help"}},  {"vuq-wedgefeed", {"--help"}},
        {"vuqregistry", {"/", "--help"}},       {"VuqRestart", {"-file=/nonexistent", "--help"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + ::testing::PrintToString(c.arguments));
        const char* path = PathOf(c.program);
        ASSERT_NE(path, nullptr);
        std::string output;
        EXPECT_EQ(RunProgram(path, c.arguments, output), 0);
        EXPECT_TRUE(output.rfind("usage: ", 0) == 0 || output.rfind(c.program, 0) == 0) << output;
    }
}

TEST(ProgramOptions, ProgramsThatCannotRunSayWhyAndEndAtOnce)
{
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        int exit;
        std::string error;  // how standard error begins
    };
    const Case cases[] = {
        {"VuqRestart", {}, 2, "VuqRestart: no command file named (-file=PATH)\nusage: VuqRestart -file=PATH\n"},
        {"VuqRestart", {"-file"}, 2, "VuqRestart: no command file named (-file=PATH)\n"},
        {"VuqRestart",
         {"-file=/nonexistent/VUQRESTART.CMD"},
         2,
         "VuqRestart: no command file /nonexistent/VUQRESTART.CMD\n"},
        {"vuqtray", {}, 1, "vuqtray: no X display (DISPLAY is not set)\n"},
        {"Nullsweep", {}, 1, "Nullsweep: no X display (DISPLAY is not set)\n"},
        {"vuq-demopos", {}, 1, "vuq-demopos: no X display (DISPLAY is not set)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + ::testing::PrintToString(c.arguments));
        const char* path = PathOf(c.program);
        ASSERT_NE(path, nullptr);
        std::string error;
        EXPECT_EQ(RunProgram(path, c.arguments, error, true), c.exit);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    }
}

}  // namespace
