#include "platform/ServiceManager.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/OwnProcesses.h"
#include "support/TempDir.h"
#include "platform/AtomicFile.h"
#include "platform/MachineFolders.h"
#include "platform/ProcessSpawner.h"
#include "platform/ProcessTable.h"

namespace {

using plat::ServiceState;

const std::string kChild = std::string(VUQ_TEST_HELPER_DIR) + "/platform_child";
const std::string kName = "frmVuqService";

class EmulatedManagerTest : public ::testing::Test {
protected:
    void Register(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv{kChild, "service", root.Path(), kName, "10"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(manager.Register(kName, argv, error)) << error;
    }
    plat::ServiceStatus Status()
    {
        plat::ServiceStatus status;
        std::string error;
        EXPECT_TRUE(manager.Query(kName, status, error)) << error;
        return status;
    }
    // Collects the ended service process, which is our child.
    void Reap(std::int32_t pid, bool expectCleanExit = true)
    {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (expectCleanExit) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }

    TempDir root;
    plat::EmulatedServiceManager manager{root.Path()};
    OwnProcesses children;  // the last member: whatever a failed test left running ends first
};

TEST_F(EmulatedManagerTest, StartsReportsAndStopsAServiceProgram)
{
    Register();
    EXPECT_EQ(Status().state, ServiceState::Stopped);
    std::string error;
    ASSERT_TRUE(manager.StartAndWait(kName, 10, error)) << error;
    plat::ServiceStatus status = Status();
    EXPECT_EQ(status.state, ServiceState::Running);
    ASSERT_GT(status.pid, 0);
    for (int i = 0; i < 500 && Status().text.rfind("tick", 0) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Status().text.rfind("tick", 0), 0u) << Status().text;

    EXPECT_FALSE(manager.Start(kName, error));
    EXPECT_NE(error.find("runs already"), std::string::npos) << error;

    ASSERT_TRUE(manager.StopAndWait(kName, 10, error)) << error;
    EXPECT_EQ(Status().state, ServiceState::Stopped);
    EXPECT_EQ(::access((plat::RunFolder(root.Path()) + "/" + kName + ".pid").c_str(), F_OK), -1);
    Reap(status.pid);

    EXPECT_FALSE(manager.RequestStop(kName, error));
    EXPECT_NE(error.find("does not run"), std::string::npos) << error;
    EXPECT_TRUE(manager.StopAndWait(kName, 1, error)) << error;  // stopping a stopped service succeeds

    // And it starts again, as the restarter does after swapping files.
    ASSERT_TRUE(manager.StartAndWait(kName, 10, error)) << error;
    std::int32_t second = Status().pid;
    EXPECT_NE(second, status.pid);
    ASSERT_TRUE(manager.StopAndWait(kName, 10, error)) << error;
    Reap(second);
}

TEST_F(EmulatedManagerTest, TheStartedProgramRunsDetachedInTheSameMachineRoot)
{
    Register();
    std::string error;
    ASSERT_TRUE(manager.StartAndWait(kName, 10, error)) << error;
    std::int32_t pid = Status().pid;
    EXPECT_EQ(::getsid(pid), pid);
    ASSERT_TRUE(manager.StopAndWait(kName, 10, error)) << error;
    Reap(pid);
}

TEST_F(EmulatedManagerTest, AServiceThatIgnoresTheStopTimesOut)
{
    Register({"ignore-term"});
    std::string error;
    ASSERT_TRUE(manager.StartAndWait(kName, 10, error)) << error;
    std::int32_t pid = Status().pid;
    EXPECT_FALSE(manager.StopAndWait(kName, 1, error));
    EXPECT_NE(error.find("is not stopped after 1 s (it is running)"), std::string::npos) << error;
    EXPECT_EQ(Status().state, ServiceState::Running);
    ::kill(pid, SIGKILL);
    Reap(pid, false);
    // It died without a word: the status file still says running, but no process is there.
    EXPECT_EQ(Status().state, ServiceState::Stopped);
}

TEST_F(EmulatedManagerTest, AReusedProcessIdIsNeverSignalled)
{
    Register();
    plat::SpawnOptions options;
    options.hidden = true;
    auto innocent = plat::PosixSpawner().Spawn({"/bin/sleep", "30"}, options);
    ASSERT_TRUE(innocent.Ok());
    // A pid file left by a service that died, whose id now belongs to another program.
    plat::ServiceRunFiles files(plat::RunFolder(root.Path()), kName);
    std::string error;
    ASSERT_TRUE(plat::MakeFolders(files.Folder(), 0755, error));
    ASSERT_TRUE(files.WritePid({innocent.pid, plat::ProcessStartTime(innocent.pid) + 1}, error));
    EXPECT_EQ(Status().state, ServiceState::Stopped);
    EXPECT_FALSE(manager.RequestStop(kName, error));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(plat::ProcessStartTime(innocent.pid), 0u);  // still alive
    ::kill(innocent.pid, SIGKILL);
    ::waitpid(innocent.pid, nullptr, 0);
}

TEST_F(EmulatedManagerTest, UnknownAndInvalidServicesAreRefused)
{
    plat::ServiceStatus status;
    std::string error;
    EXPECT_FALSE(manager.Query("Nothing", status, error));
    EXPECT_NE(error.find("no such service"), std::string::npos) << error;
    EXPECT_FALSE(manager.Start("Nothing", error));
    for (const std::string& name : {std::string(), std::string("../registry"), std::string("a/b"), std::string("-x"),
                                    std::string(".hidden"), std::string("a b"), std::string(65, 'a')}) {
        EXPECT_FALSE(manager.Query(name, status, error)) << name;
        EXPECT_NE(error.find("invalid service name"), std::string::npos) << error;
        EXPECT_FALSE(manager.Register(name, {kChild}, error)) << name;
    }
    EXPECT_FALSE(manager.Register(kName, {}, error));
}

TEST_F(EmulatedManagerTest, ARegistrationOthersCouldChangeIsRefused)
{
    Register();
    const std::string path = plat::ConfigFolder(root.Path()) + "/services/" + kName;
    plat::ServiceStatus status;
    std::string error;
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    EXPECT_FALSE(manager.Start(kName, error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
        EXPECT_FALSE(manager.Query(kName, status, error));
        EXPECT_NE(error.find("refused"), std::string::npos) << error;
    }
}

// systemctl replaced by a script that logs its arguments and prints the unit state the test gives it.
class SystemctlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TempDir::WriteFile(dir / "systemctl", "#!/bin/sh\n"
                                              "echo \"$@\" >> '" +
                                                  dir / "calls" +
                                                  "'\n"
                                                  "[ \"$1\" = show ] && cat '" +
                                                  dir / "state" +
                                                  "'\n"
                                                  "exit 0\n");
        ::chmod((dir / "systemctl").c_str(), 0755);
        SetState("loaded", "active");
    }
    void SetState(const std::string& load, const std::string& active)
    {
        TempDir::WriteFile(dir / "state",
                           "LoadState=" + load + "\nActiveState=" + active + "\nMainPID=4711\nStatusText=Ready\n");
    }
    std::string Calls() { return TempDir::ReadFile(dir / "calls"); }

    TempDir dir;
    plat::SystemctlServiceManager manager{dir / "systemctl"};
};

TEST_F(SystemctlTest, ReadsTheUnitState)
{
    const struct {
        const char* active;
        ServiceState state;
    } cases[] = {
        {"active", ServiceState::Running},          {"reloading", ServiceState::Running},
        {"activating", ServiceState::StartPending}, {"deactivating", ServiceState::StopPending},
        {"inactive", ServiceState::Stopped},        {"failed", ServiceState::Stopped},
    };
    for (const auto& c : cases) {
        SetState("loaded", c.active);
        plat::ServiceStatus status;
        std::string error;
        ASSERT_TRUE(manager.Query(kName, status, error)) << error;
        EXPECT_EQ(status.state, c.state) << c.active;
        EXPECT_EQ(status.pid, 4711);
        EXPECT_EQ(status.text, "Ready");
    }
    EXPECT_NE(Calls().find("show --property=LoadState,ActiveState,MainPID,StatusText -- frmVuqService.service\n"),
              std::string::npos)
        << Calls();
    SetState("not-found", "inactive");
    plat::ServiceStatus status;
    std::string error;
    EXPECT_FALSE(manager.Query(kName, status, error));
    EXPECT_NE(error.find("no such service"), std::string::npos) << error;
}

TEST_F(SystemctlTest, StartsAndStopsWithoutWaitingForTheJob)
{
    std::string error;
    ASSERT_TRUE(manager.Start("vuq.service", error)) << error;
    ASSERT_TRUE(manager.RequestStop(kName, error)) << error;
    const std::string calls = Calls();
    EXPECT_NE(calls.find("start --no-block -- vuq.service\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("stop --no-block -- frmVuqService.service\n"), std::string::npos) << calls;
    SetState("loaded", "inactive");
    EXPECT_FALSE(manager.RequestStop(kName, error));
    EXPECT_NE(error.find("does not run"), std::string::npos) << error;
    EXPECT_FALSE(manager.Start("--force", error));  // never becomes an option of systemctl
    EXPECT_EQ(Calls().find("--force"), std::string::npos);
}

TEST(ServiceManagerChoice, ASandboxRootGetsTheEmulatedManager)
{
    TempDir root;
    auto manager = plat::OpenServiceManager(root.Path());
    EXPECT_NE(dynamic_cast<plat::EmulatedServiceManager*>(manager.get()), nullptr);
}

}  // namespace
