#include "platform/ServiceHost.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "support/NotifyListener.h"
#include "support/OwnProcesses.h"
#include "support/TempDir.h"
#include "platform/AtomicFile.h"
#include "platform/MachineFolders.h"
#include "platform/ProcessSpawner.h"
#include "platform/ProcessTable.h"

namespace {

const std::string kChild = std::string(VUQ_TEST_HELPER_DIR) + "/platform_child";

std::string UniqueAbstractName() { return NotifyListener::UniqueAbstractName(); }

TEST(SystemdHost, SpeaksTheNotifyProtocolToAPathSocket)
{
    TempDir dir;
    NotifyListener systemd(dir / "notify");
    ASSERT_TRUE(systemd.Bound());
    std::string error;
    auto host = plat::OpenSystemdHost(systemd.Address(), error);
    ASSERT_TRUE(host) << error;
    EXPECT_TRUE(host->ReportRunning("Startup"));
    EXPECT_EQ(systemd.Next(), "READY=1\nSTATUS=Startup");
    EXPECT_TRUE(host->ReportStatus("Ready"));
    EXPECT_EQ(systemd.Next(), "STATUS=Ready");
    EXPECT_TRUE(host->ReportStopping());
    EXPECT_EQ(systemd.Next(), "STOPPING=1");
    host->ReportStopped();
    EXPECT_EQ(systemd.Next(50), "(none)");
}

TEST(SystemdHost, ReachesAnAbstractSocket)
{
    NotifyListener systemd(UniqueAbstractName());
    ASSERT_TRUE(systemd.Bound());
    std::string error;
    auto host = plat::OpenSystemdHost(systemd.Address(), error);
    ASSERT_TRUE(host) << error;
    EXPECT_TRUE(host->ReportStatus("WaitExplorer"));
    EXPECT_EQ(systemd.Next(), "STATUS=WaitExplorer");
}

TEST(SystemdHost, AStatusTextCannotAddAssignments)
{
    NotifyListener systemd(UniqueAbstractName());
    std::string error;
    auto host = plat::OpenSystemdHost(systemd.Address(), error);
    ASSERT_TRUE(host) << error;
    EXPECT_TRUE(host->ReportStatus("x\nMAINPID=1\nREADY=1\r\x01"));
    EXPECT_EQ(systemd.Next(), "STATUS=x MAINPID=1 READY=1  ");
}

TEST(SystemdHost, BadAddressesAreRefusedAndLostManagersReported)
{
    for (const std::string& address : {std::string(), std::string("@"), std::string("relative/path"),
                                       std::string("vsock:2:1234"), "/" + std::string(200, 'x')}) {
        std::string error;
        EXPECT_FALSE(plat::OpenSystemdHost(address, error)) << address;
        EXPECT_FALSE(error.empty());
    }
    TempDir dir;
    std::string error;
    auto host = plat::OpenSystemdHost(dir / "nobody-listens", error);
    ASSERT_TRUE(host) << error;
    EXPECT_FALSE(host->ReportStatus("x"));
    EXPECT_FALSE(host->Error().empty());
}

TEST(SystemdHost, AServiceProgramReportsAndStopsOnSigterm)
{
    OwnProcesses children;
    TempDir root;
    NotifyListener systemd(UniqueAbstractName());
    ASSERT_TRUE(systemd.Bound());
    plat::SpawnOptions options;
    options.hidden = true;
    options.environment = {"NOTIFY_SOCKET=" + systemd.Address()};
    auto started = plat::PosixSpawner().Spawn({kChild, "service", root.Path(), "frmVuqService", "5"}, options);
    ASSERT_TRUE(started.Ok()) << started.message;
    EXPECT_EQ(systemd.Next(), "READY=1\nSTATUS=started");
    EXPECT_EQ(systemd.Next(), "STATUS=tick 1");
    EXPECT_EQ(systemd.Next(), "STATUS=tick 2");
    ::kill(started.pid, SIGTERM);
    std::string message;
    do message = systemd.Next();
    while (message.rfind("STATUS=tick", 0) == 0);
    EXPECT_EQ(message, "STOPPING=1");
    int status = -1;
    ASSERT_EQ(::waitpid(started.pid, &status, 0), started.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Under systemd nothing is written to the run folder.
    EXPECT_EQ(::access(plat::RunFolder(root.Path()).c_str(), F_OK), -1);
}

TEST(EmulatedHost, WritesPidAndStatusFilesAndRemovesThePidFileAtTheEnd)
{
    TempDir root;
    const std::string run = plat::RunFolder(root.Path());
    std::string error;
    auto host = plat::OpenEmulatedHost(run, "frmVuqService", error);
    ASSERT_TRUE(host) << error;
    plat::ServiceRunFiles files(run, "frmVuqService");
    plat::ServiceProcess self = files.LiveProcess();
    EXPECT_EQ(self.pid, ::getpid());

    plat::ServiceReport report;
    EXPECT_FALSE(files.ReadReport(report));  // nothing reported yet
    const struct {
        std::function<bool()> report;
        plat::ServiceState state;
        std::string text;
    } steps[] = {
        {[&] { return host->ReportRunning("Startup"); }, plat::ServiceState::Running, "Startup"},
        {[&] { return host->ReportStatus("two\nlines"); }, plat::ServiceState::Running, "two\nlines"},
        {[&] { return host->ReportStopping(); }, plat::ServiceState::StopPending, "two\nlines"},
        {[&] { return host->ReportStatus("late"); }, plat::ServiceState::StopPending, "late"},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(step.report()) << host->Error();
        ASSERT_TRUE(files.ReadReport(report));
        EXPECT_EQ(report.state, step.state);
        EXPECT_EQ(report.text, step.text);
        EXPECT_EQ(report.process.pid, ::getpid());
    }
    host->ReportStopped();
    EXPECT_FALSE(host->ReportStatus("after the end"));  // changes nothing any more
    ASSERT_TRUE(files.ReadReport(report));
    EXPECT_EQ(report.state, plat::ServiceState::Stopped);
    EXPECT_EQ(report.text, "late");
    EXPECT_EQ(files.LiveProcess().pid, 0);
    EXPECT_EQ(::access((run + "/frmVuqService.pid").c_str(), F_OK), -1);
}

TEST(EmulatedHost, TheDestructorReportsTheStop)
{
    TempDir root;
    const std::string run = plat::RunFolder(root.Path());
    std::string error;
    auto host = plat::OpenEmulatedHost(run, "frmVuqService", error);
    ASSERT_TRUE(host) << error;
    ASSERT_TRUE(host->ReportRunning("Ready"));
    host.reset();
    plat::ServiceRunFiles files(run, "frmVuqService");
    plat::ServiceReport report;
    ASSERT_TRUE(files.ReadReport(report));
    EXPECT_EQ(report.state, plat::ServiceState::Stopped);
    EXPECT_EQ(files.LiveProcess().pid, 0);
}

TEST(EmulatedHost, ASecondInstanceIsRefusedWhileTheFirstRuns)
{
    TempDir root;
    const std::string run = plat::RunFolder(root.Path());
    plat::ServiceRunFiles files(run, "frmVuqService");
    std::string error;
    ASSERT_TRUE(plat::MakeFolders(run, 0755, error));
    // Another live process holds the pid file: our parent stands in for it.
    plat::ServiceProcess other{static_cast<std::int32_t>(::getppid()), plat::ProcessStartTime(::getppid())};
    ASSERT_NE(other.startTime, 0u);
    ASSERT_TRUE(files.WritePid(other, error));
    EXPECT_FALSE(plat::OpenEmulatedHost(run, "frmVuqService", error));
    EXPECT_NE(error.find("runs already"), std::string::npos) << error;
    // A stale record (same id, another start time: the id was reused) does not hold the service.
    other.startTime += 1;
    ASSERT_TRUE(files.WritePid(other, error));
    EXPECT_TRUE(plat::OpenEmulatedHost(run, "frmVuqService", error)) << error;
    EXPECT_FALSE(plat::OpenEmulatedHost(run, "../etc/passwd", error));
}

}  // namespace
