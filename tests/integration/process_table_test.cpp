#include "platform/ProcessTable.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/OwnProcesses.h"
#include "support/TempDir.h"
#include "platform/ProcessSpawner.h"

namespace {

// A copy of /bin/sleep under another name, running until the test ends.
class RenamedSleep {
public:
    explicit RenamedSleep(const std::string& path)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0755);
        plat::SpawnOptions options;
        options.hidden = true;
        pid_ = plat::PosixSpawner().Spawn({path, "30"}, options).pid;
    }
    ~RenamedSleep()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::int32_t Pid() const { return pid_; }

private:
    std::int32_t pid_ = -1;
};

TEST(ProcessNames, CompareWithoutCaseAndAcrossExe)
{
    const struct {
        const char* wanted;
        const char* name;
        bool same;
    } cases[] = {
        {"explorer.exe", "explorer", true},     {"Explorer.EXE", "explorer", true},
        {"explorer.exe", "explorer.exe", true}, {"explorer", "EXPLORER.EXE", true},
        {"vuqtray.exe", "VuqTray", true},       {"explorer.exe", "explorer2", false},
        {"explorer.exe", "xexplorer", false},   {"explorer.exe", "explorer.exe.exe", false},
        {"menu21.exe", "menu21.ex", false},     {".exe", ".exe", true},
        {"orpos_shell.exe", "orpos_shell", true},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::SameProgramName(c.wanted, c.name), c.same) << c.wanted << " " << c.name;
}

TEST(ProcessTable, FindsRealProcessesByTheirProgramFile)
{
    // Names no other program on the machine has: the lookups can find only this test's children.
    const std::string shell = OwnProcesses::UniqueName("Explorer") + ".EXE";
    const std::string posShell = OwnProcesses::UniqueName("orpos_shell");
    OwnProcesses children;
    TempDir dir;
    RenamedSleep upper(dir / ("a/" + shell));
    RenamedSleep bare(dir / ("b/" + posShell));
    ASSERT_GT(upper.Pid(), 0);
    ASSERT_GT(bare.Pid(), 0);
    auto snapshot = plat::ProcProcessTable().Snapshot();
    bool sawUpper = false, sawSelf = false;
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(snapshot[i - 1].pid, snapshot[i].pid);
        }
        if (snapshot[i].pid == upper.Pid()) {
            sawUpper = true;
            EXPECT_EQ(snapshot[i].name, shell);  // the name as the system reports it
        }
        if (snapshot[i].pid == ::getpid()) sawSelf = true;
    }
    EXPECT_TRUE(sawUpper);
    EXPECT_TRUE(sawSelf);
    const plat::ProcessEntry* found = plat::FindProgram(snapshot, OwnProcesses::UniqueName("explorer") + ".exe");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->pid, upper.Pid());
    found = plat::FindProgram(snapshot, OwnProcesses::UniqueName("ORPOS_SHELL") + ".exe");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->pid, bare.Pid());
    EXPECT_EQ(plat::FindProgram(snapshot, OwnProcesses::UniqueName("store21") + ".exe"), nullptr);
}

TEST(ProcessTable, AProgramFileDeletedWhileRunningKeepsItsName)
{
    const std::string name = OwnProcesses::UniqueName("menu21");
    OwnProcesses children;
    TempDir dir;
    RenamedSleep gone(dir / name);
    ASSERT_GT(gone.Pid(), 0);
    ::unlink((dir / name).c_str());
    auto snapshot = plat::ProcProcessTable().Snapshot();
    const plat::ProcessEntry* found = plat::FindProgram(snapshot, name + ".exe");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->pid, gone.Pid());
    EXPECT_EQ(found->name, name);
}

TEST(ProcessTable, FallsBackToTheShortNameWhenTheProgramFileIsHidden)
{
    // A laid-out process folder: exe readable for 10, missing for 20 (as for another user's process
    // or a kernel thread), nothing at all for 30, and entries that are no process.
    TempDir proc;
    std::filesystem::create_directories(proc / "10");
    std::filesystem::create_symlink("/opt/pos/Store21.exe", proc / "10/exe");
    TempDir::WriteFile(proc / "10/comm", "ignored\n");
    std::filesystem::create_directories(proc / "20");
    TempDir::WriteFile(proc / "20/comm", "vuqtray\n");
    std::filesystem::create_directories(proc / "30");
    std::filesystem::create_directories(proc / "self");
    std::filesystem::create_directories(proc / "12a");
    auto snapshot = plat::ProcProcessTable(proc.Path()).Snapshot();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0].pid, 10);
    EXPECT_EQ(snapshot[0].name, "Store21.exe");
    EXPECT_EQ(snapshot[1].pid, 20);
    EXPECT_EQ(snapshot[1].name, "vuqtray");
    EXPECT_EQ(plat::FindProgram(snapshot, "vuqtray.exe")->pid, 20);
}

TEST(ProcessTable, StartTimeTellsAProcessFromItsSuccessor)
{
    EXPECT_NE(plat::ProcessStartTime(::getpid()), 0u);
    EXPECT_EQ(plat::ProcessStartTime(0), 0u);
    EXPECT_EQ(plat::ProcessStartTime(-5), 0u);
    // A process that has ended (a zombie until reaped) counts as gone.
    plat::SpawnOptions options;
    options.hidden = true;
    auto r = plat::PosixSpawner().Spawn({"/bin/true"}, options);
    ASSERT_TRUE(r.Ok());
    for (int i = 0; i < 200 && plat::ProcessStartTime(r.pid) != 0; ++i) ::usleep(5000);
    EXPECT_EQ(plat::ProcessStartTime(r.pid), 0u);
    ::waitpid(r.pid, nullptr, 0);
}

}  // namespace
