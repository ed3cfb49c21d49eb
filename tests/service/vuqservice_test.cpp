// The service program vuq as a real process in a temporary machine root: started and stopped by the
// emulated service manager, and run in the foreground until SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/ManifestSandbox.h"
#include "support/OwnProcesses.h"
#include "support/ServiceLog.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"
#include "platform/MachineFolders.h"
#include "platform/ProcessSpawner.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "service/controller/MainController.h"

namespace {

const std::string kName = "frmVuqService";

// Waits in real time until the condition holds, at most 20 s.
bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class VuqProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root / "prog");
        std::filesystem::copy_file(std::string(VUQ_BINARY_DIR) + "/service/vuq", program);
        std::string why;
        if (!SignWithBuildKey(root / "prog", why)) VUQ_SKIP_OR_FAIL(why);
        // A shell that never runs, so the machine waits for it whatever runs on this machine.
        plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
        ASSERT_TRUE(registry.WriteString(kVuqRegistryKey, "ShellPrograms", "no-such-shell").Ok());
    }
    // Every log text of the program (its log lives in the trace folder of its program folder).
    std::string LogText() { return ServiceLogText(root / "prog"); }

    TempDir root;
    const std::string program = root / "prog/vuq";
};

TEST_F(VuqProgram, StartsAndStopsUnderTheEmulatedManager)
{
    plat::EmulatedServiceManager manager(root.Path());
    std::string error;
    ASSERT_TRUE(manager.Register(kName, {program}, error)) << error;
    ASSERT_TRUE(manager.StartAndWait(kName, 20, error)) << error;
    plat::ServiceStatus status;
    ASSERT_TRUE(manager.Query(kName, status, error)) << error;
    EXPECT_EQ(status.state, plat::ServiceState::Running);
    const std::int32_t pid = status.pid;
    ASSERT_GT(pid, 0);
    // The tenth tick reports the state the machine stands in.
    EXPECT_TRUE(Eventually([&] {
        return manager.Query(kName, status, error) &&
               status.text == "Running; state WaitExplorer; accepts stop, shutdown";
    })) << status.text;

    ASSERT_TRUE(manager.StopAndWait(kName, 20, error)) << error;
    int exitStatus = -1;
    ASSERT_EQ(::waitpid(pid, &exitStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
    const std::string log = LogText();
    EXPECT_NE(log.find("Changing State from Startup to ValidateManifest \"Startup\""), std::string::npos) << log;
    EXPECT_NE(log.find("Manifest verified for " + root / "prog/"), std::string::npos) << log;
    EXPECT_NE(log.find("\tClosed"), std::string::npos) << log;
}

// Whether the process has a handler of its own for SIGTERM (its loop is running).
bool CatchesTerm(std::int32_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

TEST_F(VuqProgram, RunsInTheForegroundUntilSigterm)
{
    OwnProcesses children;
    plat::SpawnOptions options;
    options.hidden = true;
    options.environment = {"VUQ_ROOT=" + root.Path()};
    const plat::SpawnResult child = plat::PosixSpawner().Spawn({program, "foreground"}, options);
    ASSERT_TRUE(child.Ok()) << child.message;
    ASSERT_TRUE(Eventually([&] { return CatchesTerm(child.pid); }));
    ::kill(child.pid, SIGTERM);
    int exitStatus = -1;
    ASSERT_EQ(::waitpid(child.pid, &exitStatus, 0), child.pid);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
    EXPECT_NE(LogText().find("\tClosed"), std::string::npos);
    // No service manager was told anything.
    EXPECT_FALSE(std::filesystem::exists(plat::RunFolder(root.Path()) + "/" + kName + ".pid"));
}

TEST_F(VuqProgram, RefusesUnknownArguments)
{
    std::string output, error;
    EXPECT_EQ(plat::RunAndCollect({program, "background"}, output, 20000, error), 2) << error;
}

}  // namespace
