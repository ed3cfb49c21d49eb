// The shell search against the machine's real process list: a program whose file is named like a shell.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/ControllerHarness.h"
#include "support/OwnProcesses.h"
#include "platform/ProcessSpawner.h"
#include "platform/ProcessTable.h"

namespace {

TEST(ShellSearch, FindsARunningProgramNamedExplorerWhateverItsCase)
{
    OwnProcesses children;
    ControllerHarness h;
    plat::ProcProcessTable table;
    h.host.Processes = &table;
    // The POS shells alone, under names no other program on the machine has: an X server or another test's
    // shell must not count here.
    const std::string shells[] = {OwnProcesses::UniqueName("explorer") + ".exe",
                                  OwnProcesses::UniqueName("menu21") + ".exe",
                                  OwnProcesses::UniqueName("store21") + ".exe",
                                  OwnProcesses::UniqueName("orpos_shell") + ".exe"};
    h.registry->WriteString(kVuqRegistryKey, "ShellPrograms",
                            shells[0] + ";" + shells[1] + ";" + shells[2] + ";" + shells[3]);
    ZMainController& c = h.Create();
    EXPECT_FALSE(c.ShellRunning(false));

    const std::string name = OwnProcesses::UniqueName("Explorer") + ".EXE";
    const std::string shell = h.root / name;
    std::filesystem::copy_file("/bin/sleep", shell);
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    plat::SpawnOptions options;
    options.hidden = true;
    const plat::SpawnResult child = plat::PosixSpawner().Spawn({shell, "60"}, options);
    ASSERT_TRUE(child.Ok()) << child.message;

    EXPECT_TRUE(c.ShellRunning(true));
    EXPECT_EQ(h.CountLines("Process found " + name + " " + std::to_string(child.pid)), 1);
    EXPECT_FALSE(h.Logged(shells[1]));  // the search stopped at the first shell

    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    EXPECT_FALSE(c.ShellRunning(true));
    EXPECT_EQ(h.CountLines("Process not found " + shells[0]), 1);
}

}  // namespace
