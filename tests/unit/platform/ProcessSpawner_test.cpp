#include "platform/ProcessSpawner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "support/OwnProcesses.h"
#include "support/TempDir.h"
#include "platform/TextEscape.h"

namespace {

const std::string kChild = std::string(VUQ_TEST_HELPER_DIR) + "/platform_child";

struct ChildReport {
    std::vector<std::string> args;
    std::map<std::string, std::string> facts;
};

// Starts the helper, waits for it and reads what it wrote about itself.
ChildReport RunChild(const TempDir& dir, const std::vector<std::string>& args, const plat::SpawnOptions& options)
{
    const std::string report = dir / "report";
    std::vector<std::string> argv{kChild, "argv", report};
    argv.insert(argv.end(), args.begin(), args.end());
    plat::SpawnResult r = plat::PosixSpawner().Spawn(argv, options);
    EXPECT_TRUE(r.Ok()) << r.message;
    int status = -1;
    EXPECT_EQ(::waitpid(r.pid, &status, 0), r.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ChildReport out;
    const std::string text = TempDir::ReadFile(report);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        std::size_t eq = line.find('=');
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "arg") {
            std::string arg;
            EXPECT_TRUE(plat::UnescapeText(value, arg));
            out.args.push_back(arg);
        } else {
            out.facts[key] = value;
        }
    }
    return out;
}

// The tests' own safety net: a program in a session of its own whose parent has gone is still found and
// ended at the test's end.
TEST(ProcessSpawner, ATestsProcessesEndEvenWhenDetachedAndOrphaned)
{
    OwnProcesses children;
    std::string output, error;
    ASSERT_EQ(plat::RunAndCollect({kChild, "orphan", "60"}, output, 20000, error), 0) << error;
    const pid_t orphan = static_cast<pid_t>(std::stol(output));
    const std::vector<pid_t> running = OwnProcesses::Running();
    EXPECT_NE(std::find(running.begin(), running.end(), orphan), running.end());
    OwnProcesses::End();
    EXPECT_TRUE(OwnProcesses::Running().empty());  // a process killed and not yet collected counts as gone
}

TEST(ProcessSpawner, ArgumentsReachTheProgramIntact)
{
    TempDir dir;
    const std::vector<std::string> args = {
        "plain",
        "with blanks  inside",
        "",
        "\"double quoted\"",
        "'single' quotes",
        "back\\slash\\\\ and \\\"",
        "-file=C:\\Tarvix\\Vuq\\VUQRESTART.CMD",
        "$(touch " + dir.Path() + "/pwned); `id` | & ; > x *",
        "line\nbreak\ttab",
        "caf\xC3\xA9",
    };
    plat::SpawnOptions options;
    options.hidden = true;
    ChildReport report = RunChild(dir, args, options);
    EXPECT_EQ(report.args, args);
    EXPECT_EQ(::access((dir / "pwned").c_str(), F_OK), -1);  // no shell saw the text
}

TEST(ProcessSpawner, HiddenProgramsLeadTheirOwnSessionOnNullStreams)
{
    TempDir dir;
    // A descriptor left inheritable by careless code must still not reach the program.
    int leaked = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaked, 3);
    plat::SpawnOptions options;
    options.hidden = true;
    options.raisePriority = true;
    options.environment = {"VUQ_ROOT=" + dir.Path()};
    ChildReport report = RunChild(dir, {}, options);
    ::close(leaked);
    EXPECT_EQ(report.facts["session"], "1");
    EXPECT_EQ(report.facts["stdin-null"], "1");
    EXPECT_EQ(report.facts["stdout-null"], "1");
    EXPECT_EQ(report.facts["stderr-null"], "1");
    EXPECT_EQ(report.facts["fds"], "0,1,2");
    EXPECT_EQ(report.facts["root"], dir.Path());
    if (::geteuid() == 0) {
        EXPECT_EQ(report.facts["nice"], "-10");
    }
}

TEST(ProcessSpawner, VisibleProgramsKeepTheCallersStreamsAndPriority)
{
    TempDir dir;
    int saved = ::dup(1);
    int file = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 1);  // make our standard output something that is surely not /dev/null
    ::close(file);
    plat::SpawnOptions options;
    options.newSession = false;
    ChildReport report = RunChild(dir, {}, options);
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_EQ(report.facts["session"], "0");
    EXPECT_EQ(report.facts["stdout-null"], "0");
    EXPECT_EQ(report.facts["nice"], std::to_string(::getpriority(PRIO_PROCESS, 0)));
}

TEST(ProcessSpawner, OutputAndErrorsAreAppendedToTheNamedFile)
{
    TempDir dir;
    plat::SpawnOptions options;
    options.outputPath = dir / "output";
    TempDir::WriteFile(options.outputPath, "earlier\n");
    const auto run = [&](const std::vector<std::string>& argv) {
        const plat::SpawnResult r = plat::PosixSpawner().Spawn(argv, options);
        ASSERT_TRUE(r.Ok()) << r.message;
        int status = -1;
        ASSERT_EQ(::waitpid(r.pid, &status, 0), r.pid);
    };
    run({"/bin/echo", "out"});
    run({"/bin/ls", dir / "missing"});  // its complaint goes to standard error
    const std::string text = TempDir::ReadFile(options.outputPath);
    EXPECT_EQ(text.rfind("earlier\nout\n", 0), 0u) << text;
    EXPECT_NE(text.find("missing"), std::string::npos) << text;

    ChildReport report = RunChild(dir, {}, options);
    EXPECT_EQ(report.facts["stdin-null"], "1");
    EXPECT_EQ(report.facts["stdout-null"], "0");
    EXPECT_EQ(report.facts["fds"], "0,1,2");

    // A file it makes is the caller's alone.
    options.outputPath = dir / "made";
    run({"/bin/true"});
    struct stat st {};
    ASSERT_EQ(::stat(options.outputPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ProcessSpawner, InputIsReadFromTheNamedFile)
{
    TempDir dir;
    plat::SpawnOptions options;
    options.outputPath = dir / "output";
    options.inputPath = dir / "input";
    TempDir::WriteFile(options.inputPath, "first line\nsecond line\n");
    plat::SpawnResult r = plat::PosixSpawner().Spawn({"/bin/cat"}, options);
    ASSERT_TRUE(r.Ok()) << r.message;
    int status = -1;
    ASSERT_EQ(::waitpid(r.pid, &status, 0), r.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(TempDir::ReadFile(options.outputPath), "first line\nsecond line\n");

    // An input that cannot be opened starts nothing.
    options.inputPath = dir / "missing";
    r = plat::PosixSpawner().Spawn({"/bin/cat"}, options);
    EXPECT_FALSE(r.Ok());
    if (r.Ok()) ::waitpid(r.pid, &status, 0);
}

TEST(ProcessSpawner, FailuresAreReportedNotRun)
{
    TempDir dir;
    TempDir::WriteFile(dir / "not-a-program", "data");
    ::chmod((dir / "not-a-program").c_str(), 0644);
    plat::PosixSpawner spawner;
    const struct {
        std::vector<std::string> argv;
        int error;
    } cases[] = {
        {{}, EINVAL},
        {{""}, EINVAL},
        {{"/nonexistent/program"}, ENOENT},
        {{dir / "not-a-program"}, EACCES},
        {{"sleep", "1"}, ENOENT},  // no search along PATH
        {{"/bin/true", std::string("a\0b", 3)}, EINVAL},
    };
    for (const auto& c : cases) {
        plat::SpawnResult r = spawner.Spawn(c.argv, plat::SpawnOptions{});
        EXPECT_FALSE(r.Ok());
        EXPECT_EQ(r.error, c.error) << (c.argv.empty() ? "(none)" : c.argv[0]);
        EXPECT_FALSE(r.message.empty());
    }
}

TEST(ProcessSpawner, RunAndCollectGivesOutputAndExitCode)
{
    std::string output, error;
    EXPECT_EQ(plat::RunAndCollect({"/bin/echo", "-n", "a b"}, output, 5000, error), 0);
    EXPECT_EQ(output, "a b");
    EXPECT_EQ(plat::RunAndCollect({"/bin/false"}, output, 5000, error), 1);
    EXPECT_EQ(plat::RunAndCollect({"/nonexistent"}, output, 5000, error), -1);
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(plat::RunAndCollect({"/bin/sleep", "10"}, output, 100, error), -1);
    EXPECT_NE(error.find("did not end"), std::string::npos) << error;
}

}  // namespace
