// The shell search against the machine's real process list: a program whose file is named like a shell.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/ControllerHarness.h"
#include "platform/ProcessSpawner.h"
#include "platform/ProcessTable.h"

namespace {

TEST(ShellSearch, FindsARunningProgramNamedExplorerWhateverItsCase)
{
    ControllerHarness h;
    plat::ProcProcessTable table;
    h.host.Processes = &table;
    // The POS shells alone: an X server of another test on this machine must not count here.
    h.registry->WriteString(ZMainController::kRegistryKey, "ShellPrograms",
                            "explorer.exe;menu21.exe;store21.exe;orpos_shell.exe");
    ZMainController& c = h.Create();
    EXPECT_FALSE(c.ProcessRunning(false, "explorer.exe"));

    const std::string shell = h.root / "Explorer.EXE";
    std::filesystem::copy_file("/bin/sleep", shell);
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    plat::SpawnOptions options;
    options.hidden = true;
    const plat::SpawnResult child = plat::PosixSpawner().Spawn({shell, "60"}, options);
    ASSERT_TRUE(child.Ok()) << child.message;

    EXPECT_TRUE(c.ShellRunning(true));
    EXPECT_EQ(h.CountLines("Process found Explorer.EXE " + std::to_string(child.pid)), 1);
    EXPECT_FALSE(h.Logged("menu21"));  // the search stopped at the first shell

    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    EXPECT_FALSE(c.ShellRunning(true));
    EXPECT_EQ(h.CountLines("Process not found explorer.exe"), 1);
}

}  // namespace
