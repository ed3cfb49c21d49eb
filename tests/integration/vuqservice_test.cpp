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
#include "support/NotifyListener.h"
#include "support/OwnProcesses.h"
#include "support/ServiceLog.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"
#include "platform/AtomicFile.h"
#include "platform/EventLog.h"
#include "platform/InstanceLock.h"
#include "platform/MachineFolders.h"
#include "platform/ProcessSpawner.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "service/VuqService.h"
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
    // Registers the program with the emulated manager and starts it there: the pid of the running service
    // (0, with a failure, when it does not run).
    std::int32_t StartManaged()
    {
        std::string error;
        plat::ServiceStatus status;
        if (!manager.Register(kName, {program}, error) || !manager.StartAndWait(kName, 20, error) ||
            !manager.Query(kName, status, error) || status.state != plat::ServiceState::Running) {
            ADD_FAILURE() << error;
            return 0;
        }
        return status.pid;
    }

    TempDir root;
    const std::string program = root / "prog/vuq";
    plat::EmulatedServiceManager manager{root.Path()};
};

TEST_F(VuqProgram, StartsAndStopsUnderTheEmulatedManager)
{
    const std::int32_t pid = StartManaged();
    ASSERT_GT(pid, 0);
    std::string error;
    plat::ServiceStatus status;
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

// Ends the child and gives its exit code; -1 when it was not its own end.
int ExitCode(std::int32_t pid)
{
    int status = -1;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FileText(const std::string& path)
{
    std::string text;
    plat::ReadWholeFile(path, text, 1 << 20);
    return text;
}

// "vuq foreground" beside the running service is refused before it writes anything: it names the holder,
// the running service's status stays its own, and no second start reaches the event log or the log.
TEST_F(VuqProgram, ASecondServiceIsRefusedBeforeItTouchesAnything)
{
    OwnProcesses children;
    const std::int32_t first = StartManaged();
    ASSERT_GT(first, 0);
    std::string error;
    plat::ServiceStatus status;
    const std::string events = plat::EventLogFile(plat::EventLogFolder(root.Path()), "Vuq");
    ASSERT_TRUE(Eventually([&] {
        return manager.Query(kName, status, error) && status.text.find("state WaitExplorer") != std::string::npos;
    })) << status.text;
    const std::string statusFile = plat::RunFolder(root.Path()) + "/" + kName + ".status";
    const std::string statusBefore = FileText(statusFile);

    plat::SpawnOptions options;
    options.environment = {"VUQ_ROOT=" + root.Path()};
    options.outputPath = root / "second.txt";
    const plat::SpawnResult second = plat::PosixSpawner().Spawn({program, "foreground"}, options);
    ASSERT_TRUE(second.Ok()) << second.message;
    EXPECT_EQ(ExitCode(second.pid), 1);
    EXPECT_EQ(FileText(root / "second.txt"),
              "vuq: another service runs: " + plat::InstanceLockPath(root.Path(), kName) + " is held by process " +
                  std::to_string(first) + "\n");
    EXPECT_EQ(FileText(statusFile), statusBefore);
    ASSERT_TRUE(manager.Query(kName, status, error)) << error;
    EXPECT_EQ(status.state, plat::ServiceState::Running);
    EXPECT_EQ(status.pid, first);

    ASSERT_TRUE(manager.StopAndWait(kName, 20, error)) << error;
    EXPECT_EQ(ExitCode(first), 0);
    EXPECT_EQ(CountOf(FileText(events), "started"), 1u) << FileText(events);
    EXPECT_EQ(CountOf(LogText(), "Changing State from Startup to ValidateManifest"), 1u) << LogText();
}

// A Manifest that fails its check leaves the machine in the final Error state: the service tells the event
// log and ends with the code its unit does not restart on, without ever telling its manager that it runs, so
// that the service manager shows it failed.
TEST_F(VuqProgram, TheFinalErrorStateEndsTheServiceWithItsOwnExitCode)
{
    OwnProcesses children;
    std::filesystem::remove(root / "prog/Manifest");
    std::string error;
    ASSERT_TRUE(manager.Register(kName, {program}, error)) << error;
    for (const bool systemd : {false, true}) {
        SCOPED_TRACE(systemd ? "under systemd" : "under the emulated manager");
        NotifyListener notify(NotifyListener::UniqueAbstractName());
        ASSERT_TRUE(notify.Bound());
        plat::SpawnOptions options;
        options.hidden = true;
        options.environment = {"VUQ_ROOT=" + root.Path()};
        if (systemd) options.environment.push_back("NOTIFY_SOCKET=" + notify.Address());
        const plat::SpawnResult child = plat::PosixSpawner().Spawn({program}, options);
        ASSERT_TRUE(child.Ok()) << child.message;
        EXPECT_EQ(ExitCode(child.pid), TfrmVuqService::kErrorExitCode);
        if (systemd) {
            EXPECT_EQ(notify.Next(), "STOPPING=1");
            EXPECT_EQ(notify.Next(50), "(none)");
        } else {
            plat::ServiceStatus status;
            ASSERT_TRUE(manager.Query(kName, status, error)) << error;
            EXPECT_EQ(status.state, plat::ServiceState::Stopped);
        }
    }
    const std::string events = FileText(plat::EventLogFile(plat::EventLogFolder(root.Path()), "Vuq"));
    EXPECT_EQ(CountOf(events, "ends in the state Error with exit code 78"), 2u) << events;
    EXPECT_NE(InOrder(events, {"\"" + root / "prog/" + "Manifest\" has failed validation",
                               "ends in the state Error with exit code 78", "stopping in state Error"}),
              std::string::npos)
        << events;
    // The unit keeps it from being restarted.
    EXPECT_NE(FileText(std::string(VUQ_BINARY_DIR) + "/packaging/frmVuqService.service")
                  .find("\nRestartPreventExitStatus=" + std::to_string(TfrmVuqService::kErrorExitCode) + "\n"),
              std::string::npos);
}

TEST_F(VuqProgram, RefusesUnknownArguments)
{
    std::string output, error;
    EXPECT_EQ(plat::RunAndCollect({program, "background"}, output, 20000, error), 2) << error;
}

}  // namespace
