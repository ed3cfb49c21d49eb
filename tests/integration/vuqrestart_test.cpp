// The program VuqRestart as a real process, started the way the service starts it, in sandbox machine roots
// whose emulated service manager runs a stand-in service.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/EventLog.h"
#include "platform/MachineFolders.h"
#include "platform/ProcessSpawner.h"
#include "platform/ServiceManager.h"
#include "support/OwnProcesses.h"
#include "support/TempDir.h"

namespace {

const std::string kChild = std::string(VUQ_TEST_HELPER_DIR) + "/platform_child";
const std::string kProgram = std::string(VUQ_BINARY_DIR) + "/utilities/restart/VuqRestart";
const std::string kName = "frmVuqService";

// A machine root with the program folder, VuqRestart in it, and the stand-in service running.
struct Sandbox {
    TempDir root;
    const std::string prog = root / "prog";
    plat::EmulatedServiceManager manager{root.Path()};
    std::int32_t servicePid = 0;

    void Prepare(const std::string& script, mode_t scriptMode)
    {
        std::filesystem::create_directories(prog);
        std::filesystem::copy_file(kProgram, prog + "/VuqRestart");
        TempDir::WriteFile(prog + "/vuq", "old vuq");
        TempDir::WriteFile(prog + "/vuq.new", "new vuq");
        TempDir::WriteFile(prog + "/VUQRESTART.CMD", script);
        ::chmod((prog + "/VUQRESTART.CMD").c_str(), scriptMode);
        std::string error;
        ASSERT_TRUE(manager.Register(kName, {kChild, "service", root.Path(), kName, "50"}, error)) << error;
        ASSERT_TRUE(manager.StartAndWait(kName, 20, error)) << error;
        servicePid = Status().pid;
    }

    // As the service starts it: hidden, at high priority, in a session of its own.
    plat::SpawnResult Start()
    {
        plat::SpawnOptions options;
        options.hidden = true;
        options.raisePriority = true;
        options.environment = {"VUQ_ROOT=" + root.Path()};
        return plat::PosixSpawner().Spawn({prog + "/VuqRestart", "-file=" + prog + "/VUQRESTART.CMD"}, options);
    }

    plat::ServiceStatus Status()
    {
        plat::ServiceStatus status;
        std::string error;
        EXPECT_TRUE(manager.Query(kName, status, error)) << error;
        return status;
    }

    ~Sandbox()
    {
        std::string error;
        manager.StopAndWait(kName, 20, error);
    }
    OwnProcesses processes;  // the last member: what the stop left running ends before the folder goes
};

int ExitCode(std::int32_t pid)
{
    int status = -1;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VuqRestartProgram, SwapsTheFilesAndRestartsTheServiceOrRefusesAndLeavesAllAlone)
{
    const std::string script =
        "1.0 VUQRESTART.CMD\r\nservice=frmVuqService\r\n"
        "delete\r\npath=PROG/\r\nname=vuq\r\nrename\r\npath=PROG/\r\nsource=vuq.new\r\ntarget=vuq\r\n";
    auto withFolder = [&](const Sandbox& s) {
        std::string text = script;
        for (std::size_t at; (at = text.find("PROG")) != std::string::npos;) text.replace(at, 4, s.prog);
        return text;
    };
    Sandbox good, open;
    good.Prepare(withFolder(good), 0644);
    open.Prepare(withFolder(open), 0666);  // a command file anybody could have written
    ASSERT_FALSE(HasFatalFailure());

    // Both run at once: each takes its 10 s heartbeat and 2 s more.
    const plat::SpawnResult a = good.Start(), b = open.Start();
    ASSERT_TRUE(a.Ok()) << a.message;
    ASSERT_TRUE(b.Ok()) << b.message;
    EXPECT_EQ(ExitCode(a.pid), 0);
    EXPECT_EQ(ExitCode(b.pid), 1);  // the update was not installed

    EXPECT_EQ(TempDir::ReadFile(good.prog + "/vuq"), "new vuq");
    EXPECT_FALSE(std::filesystem::exists(good.prog + "/vuq.new"));
    const plat::ServiceStatus restarted = good.Status();
    EXPECT_EQ(restarted.state, plat::ServiceState::Running);
    EXPECT_NE(restarted.pid, good.servicePid);

    EXPECT_EQ(TempDir::ReadFile(open.prog + "/vuq"), "old vuq");
    EXPECT_EQ(TempDir::ReadFile(open.prog + "/vuq.new"), "new vuq");
    EXPECT_EQ(open.Status().pid, open.servicePid);

    // The refusal is told in the event log and handed back to the service; nothing of the kind for the
    // update that was installed.
    const std::string refused = "VuqRestart refused the restart command file: the received update is not installed";
    const std::string events = plat::EventLogFile(plat::EventLogFolder(open.root.Path()), "VuqRestart");
    ASSERT_TRUE(std::filesystem::exists(events));
    EXPECT_NE(TempDir::ReadFile(events).find("\tError\t0x20000001\t" + refused + "\n"), std::string::npos)
        << TempDir::ReadFile(events);
    EXPECT_EQ(TempDir::ReadFile(open.prog + "/VUQRESTART.OUT"), refused + "\n");
    EXPECT_FALSE(std::filesystem::exists(plat::EventLogFile(plat::EventLogFolder(good.root.Path()), "VuqRestart")));
    EXPECT_FALSE(std::filesystem::exists(good.prog + "/VUQRESTART.OUT"));

    // The log stays in memory: no file is written, and the command file is left as it was.
    for (const Sandbox* s : {&good, &open}) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(s->root.Path()))
            EXPECT_NE(e.path().extension(), ".LOG") << e.path();
        EXPECT_EQ(TempDir::ReadFile(s->prog + "/VUQRESTART.CMD"), withFolder(*s));
    }
    // The first service process was the test's child.
    ::waitpid(good.servicePid, nullptr, 0);
}

}  // namespace
