#include "platform/ProcessTable.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "support/OwnProcesses.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"
#include "platform/Clock.h"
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
        {"explorer.exe", "explorer", true},       {"Explorer.EXE", "explorer", true},
        {"explorer.exe", "explorer.exe", true},   {"explorer", "EXPLORER.EXE", true},
        {"vuqtray.exe", "VuqTray", true},         {"explorer.exe", "explorer2", false},
        {"explorer.exe", "xexplorer", false},     {"explorer.exe", "explorer.exe.exe", false},
        {"menu21.exe", "menu21.ex", false},       {".exe", ".exe", true},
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

namespace {

// The Linux table, telling which process folders it read a name from.
class CountingTable : public plat::ProcProcessTable {
public:
    using ProcProcessTable::ProcProcessTable;
    std::vector<std::string> reads;

protected:
    std::string ReadName(int procFolder, const std::string& pidName) override
    {
        reads.push_back(pidName);
        return ProcProcessTable::ReadName(procFolder, pidName);
    }
};

std::vector<std::pair<std::int32_t, std::string>> Listed(const std::vector<plat::ProcessEntry>& snapshot)
{
    std::vector<std::pair<std::int32_t, std::string>> listed;
    for (const plat::ProcessEntry& p : snapshot) listed.emplace_back(p.pid, p.name);
    return listed;
}

// A process folder of a laid-out tree (without exe: a kernel thread), made beside an old one and moved over
// it, as the kernel's would be: a new inode.
void LayOutProcess(const TempDir& proc, const std::string& pid, const std::string& exe)
{
    namespace fs = std::filesystem;
    const std::string next = proc / (pid + ".next");
    fs::create_directories(next);
    if (!exe.empty()) fs::create_symlink(exe, next + "/exe");
    TempDir::WriteFile(next + "/comm", "kworker/0:1\n");
    fs::remove_all(proc / pid);
    fs::rename(next, proc / pid);
}

using Listing = std::vector<std::pair<std::int32_t, std::string>>;

// A laid-out tree holding Xorg as process 10 and loadavg's counters, and its table on a fake clock: Step
// takes one snapshot and checks the names it read.
struct CountedTree {
    plat::ScopedFakeClock clock;
    TempDir proc;
    CountingTable table{proc.Path()};

    CountedTree()
    {
        LayOutProcess(proc, "10", "/usr/bin/Xorg");
        Counters("0.08 0.03 0.01 1/100 500\n");
    }
    void Counters(const char* text) { TempDir::WriteFile(proc / "loadavg", text); }
    Listing Step(const std::vector<std::string>& expectedReads)
    {
        table.reads.clear();
        const Listing listed = Listed(table.Snapshot());
        std::sort(table.reads.begin(), table.reads.end());
        EXPECT_EQ(table.reads, expectedReads);
        return listed;
    }
};

TEST(ProcessTable, ASnapshotReadsTheNamesOfNewProcessesOnlyAndAnswersAsAFreshOne)
{
    plat::ScopedFakeClock clock;
    TempDir proc;
    namespace fs = std::filesystem;
    const auto Process = [&](const std::string& pid, const std::string& exe) { LayOutProcess(proc, pid, exe); };
    Process("10", "/usr/bin/Xorg");
    Process("20", "");
    CountingTable table(proc.Path());
    const auto Step = [&](const std::vector<std::string>& expectedReads, const char* what) {
        SCOPED_TRACE(what);
        table.reads.clear();
        const auto listed = Listed(table.Snapshot());
        std::sort(table.reads.begin(), table.reads.end());
        EXPECT_EQ(table.reads, expectedReads);
        EXPECT_EQ(listed, Listed(plat::ProcProcessTable(proc.Path()).Snapshot()));
        return listed;
    };
    EXPECT_EQ(Step({"10", "20"}, "the first snapshot reads every name").size(), 2u);
    Step({}, "known processes are not read again");
    Process("10", "/opt/pos/menu21");
    EXPECT_EQ(Step({"10"}, "a later process with an id of an ended one").front().second, "menu21");
    fs::remove_all(proc / "20");
    Process("30", "/opt/pos/store21");
    EXPECT_EQ(Step({"30"}, "one process ended, another started").size(), 2u);
    Process("20", "/usr/bin/Xwayland");
    Step({"20"}, "the id of a process that ended comes back");
    Process("40", "");
    Step({"40"}, "a kernel thread");
    // A process that executes another program keeps its folder; its name is read again in time. A kernel
    // thread executes none: its name is not.
    fs::remove(proc / "30/exe");
    fs::create_symlink("/usr/bin/Xvfb", proc / "30/exe");
    clock->AdvanceNs(plat::ProcProcessTable::kNameLifetimeNs);
    const auto listed = Step({"10", "20", "30"}, "names older than their lifetime");
    EXPECT_EQ(listed[2].second, "Xvfb");
    EXPECT_EQ(listed[3].second, "kworker/0:1");
}

// The kernel changes loadavg's thread count or last id with every process or thread made or ended; a laid-out
// tree changes them by hand, so a change of the tree alone shows what is listed when.
TEST(ProcessTable, TheFoldersAreListedAgainWhenTheKernelsCountersChange)
{
    CountedTree t;
    const auto Step = [&](const char* counters, const std::vector<std::string>& expectedReads) {
        if (counters) t.Counters(counters);
        return t.Step(expectedReads);
    };
    EXPECT_EQ(Step(nullptr, {"10"}), (Listing{{10, "Xorg"}}));
    LayOutProcess(t.proc, "20", "/opt/pos/menu21");
    EXPECT_EQ(Step("0.10 0.04 0.01 2/100 500\n", {}), (Listing{{10, "Xorg"}}));  // the load alone changed
    EXPECT_EQ(Step("0.10 0.04 0.01 1/101 501\n", {"20"}), (Listing{{10, "Xorg"}, {20, "menu21"}}));
    std::filesystem::remove_all(t.proc / "20");
    EXPECT_EQ(Step("0.10 0.04 0.01 1/100 501\n", {}), (Listing{{10, "Xorg"}}));
    // Names due to be read again are read whatever the counters say.
    t.clock->AdvanceNs(plat::ProcProcessTable::kNameLifetimeNs);
    EXPECT_EQ(Step(nullptr, {"10"}), (Listing{{10, "Xorg"}}));
    EXPECT_EQ(Step(nullptr, {}), (Listing{{10, "Xorg"}}));
}

// A process that has run a program for a while is unlikely to execute another: its name is read again after
// each lifetime, which doubles with every read that finds the same name, up to its cap. A name that changed
// starts again from the first lifetime. While the counters stay, the processes are the same ones: the names
// due are read without listing the folders (a folder laid out without a change of the counters stays unseen).
TEST(ProcessTable, ANameIsReadAgainAfterALifetimeThatGrowsWhileItStaysTheSame)
{
    CountedTree t;
    const auto Step = [&](std::int64_t advanceNs, const std::vector<std::string>& expectedReads) {
        t.clock->AdvanceNs(advanceNs);
        return t.Step(expectedReads);
    };
    constexpr std::int64_t first = plat::ProcProcessTable::kNameLifetimeNs;
    EXPECT_EQ(Step(0, {"10"}), (Listing{{10, "Xorg"}}));
    LayOutProcess(t.proc, "20", "/opt/pos/menu21");  // the counters stay: not listed
    EXPECT_EQ(Step(first, {"10"}), (Listing{{10, "Xorg"}}));
    EXPECT_EQ(Step(first, {}), (Listing{{10, "Xorg"}}));  // the lifetime is twice the first now
    EXPECT_EQ(Step(first, {"10"}), (Listing{{10, "Xorg"}}));
    EXPECT_EQ(Step(3 * first, {}), (Listing{{10, "Xorg"}}));
    std::filesystem::remove(t.proc / "10/exe");
    std::filesystem::create_symlink("/usr/bin/Xvfb", t.proc / "10/exe");
    EXPECT_EQ(Step(first, {"10"}), (Listing{{10, "Xvfb"}}));  // four lifetimes after the last read
    EXPECT_EQ(Step(first, {"10"}), (Listing{{10, "Xvfb"}}));  // a new name: the first lifetime again
    // The lifetime grows no further than its cap.
    std::int64_t lifetime = 2 * first;
    for (int i = 0; i < 8; ++i, lifetime = std::min(2 * lifetime, plat::ProcProcessTable::kNameLifetimeMaxNs)) {
        Step(lifetime - 1, {});
        Step(1, {"10"});
    }
    EXPECT_EQ(lifetime, plat::ProcProcessTable::kNameLifetimeMaxNs);
    // Once the counters change, the folders are listed again.
    t.Counters("0.08 0.03 0.01 1/101 501\n");
    EXPECT_EQ(Step(0, {"20"}), (Listing{{10, "Xvfb"}, {20, "menu21"}}));
}

TEST(ProcessTable, ASecondSnapshotOfTheMachineReadsNoKnownProcessAgain)
{
    TempDir dir;
    // Names of this run's own, so that no other program (another test's child among them) is taken for them.
    const std::string menu = OwnProcesses::UniqueName("menu21"), store = OwnProcesses::UniqueName("store21");
    std::optional<RenamedSleep> first(std::in_place, dir / ("a/" + menu));
    ASSERT_GT(first->Pid(), 0);
    CountingTable table;
    const std::vector<plat::ProcessEntry> before = table.Snapshot();
    ASSERT_NE(plat::FindProgram(before, menu + ".exe"), nullptr);
    // Processes that are the same ones after the second snapshot (same start times) were not read again;
    // the machine's other processes may come and go meanwhile.
    std::map<std::int32_t, std::uint64_t> started;
    for (const plat::ProcessEntry& p : before) started[p.pid] = plat::ProcessStartTime(p.pid);
    table.reads.clear();
    const std::vector<plat::ProcessEntry> after = table.Snapshot();
    for (const std::string& read : table.reads) {
        const std::int32_t pid = std::stoi(read);
        const auto known = started.find(pid);
        EXPECT_TRUE(known == started.end() || known->second == 0 || plat::ProcessStartTime(pid) != known->second)
            << "read again: " << read;
    }
    EXPECT_EQ(plat::FindProgram(after, menu + ".exe")->pid, first->Pid());
    // The program ends, another starts: the answer follows.
    const std::int32_t ended = first->Pid();
    first.reset();
    RenamedSleep second(dir / ("b/" + store));
    const std::vector<plat::ProcessEntry> later = table.Snapshot();
    EXPECT_EQ(plat::FindProgram(later, menu + ".exe"), nullptr);
    ASSERT_NE(plat::FindProgram(later, store + ".exe"), nullptr);
    EXPECT_EQ(plat::FindProgram(later, store + ".exe")->pid, second.Pid());
    for (const plat::ProcessEntry& p : later) EXPECT_NE(p.pid, ended);
}

// The kernel's own answer to a reused id: in a process-id namespace of the test's own, whose proc file
// system is mounted on a folder of the test, the id of a program that ended is given to the next one.
TEST(ProcessTable, AnIdTheKernelGivesAgainIsReadAgain)
{
    namespace fs = std::filesystem;
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root's rights to make a process-id namespace");
    if (!fs::exists("/usr/bin/unshare")) VUQ_SKIP_OR_FAIL("needs unshare (util-linux)");
    TempDir d;
    fs::create_directories(d / "proc");
    for (const char* program : {"a/menu21", "b/store21"}) {
        fs::create_directories((d / program).substr(0, (d / program).rfind('/')));
        fs::copy_file("/bin/sleep", d / program);
        ::chmod((d / program).c_str(), 0755);
    }
    // The shell is the namespace's first process; each step waits for the test's file.
    const char* script = "d=$1; mount -t proc proc \"$d/proc\" || exit 3\n"
                         "\"$d/a/menu21\" 300 & p=$!; echo $p > \"$d/t\"; mv \"$d/t\" \"$d/first\"\n"
                         "while [ ! -e \"$d/go\" ]; do sleep 0.05; done\n"
                         "kill $p; wait $p; echo $((p - 1)) > \"$d/proc/sys/kernel/ns_last_pid\"\n"
                         "\"$d/b/store21\" 300 & q=$!; echo $q > \"$d/t\"; mv \"$d/t\" \"$d/second\"\n"
                         "while [ ! -e \"$d/end\" ]; do sleep 0.05; done\n"
                         "kill $q; wait $q; umount \"$d/proc\"\n";
    plat::SpawnOptions options;
    options.outputPath = d / "out";
    const plat::SpawnResult ns = plat::PosixSpawner().Spawn({"/usr/bin/unshare", "--pid", "--fork", "/bin/sh", "-c",
                                                             script, "sh", d.Path()},
                                                            options);
    ASSERT_TRUE(ns.Ok()) << ns.message;
    struct Ending {
        const TempDir& d;
        std::int32_t pid;
        ~Ending()
        {
            TempDir::WriteFile(d / "end", "");
            int status = 0;
            for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(25000);
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(-pid, SIGKILL);  // the namespace's processes end with its first one
                ::waitpid(pid, &status, 0);
            }
            ::umount2((d / "proc").c_str(), MNT_DETACH);
        }
    } ending{d, ns.pid};
    const auto Id = [&](const char* file) {
        std::int32_t pid = 0;
        for (int i = 0; i < 400 && !fs::exists(d / file); ++i) ::usleep(25000);
        if (fs::exists(d / file)) pid = std::stoi(TempDir::ReadFile(d / file));
        return pid;
    };
    const std::int32_t first = Id("first");
    ASSERT_GT(first, 0) << TempDir::ReadFile(d / "out");
    CountingTable table(d / "proc");
    const std::vector<plat::ProcessEntry> before = table.Snapshot();
    ASSERT_NE(plat::FindProgram(before, "menu21"), nullptr);
    EXPECT_EQ(plat::FindProgram(before, "menu21")->pid, first);
    TempDir::WriteFile(d / "go", "");
    const std::int32_t second = Id("second");
    ASSERT_EQ(second, first) << "the kernel did not give the id again\n" << TempDir::ReadFile(d / "out");
    table.reads.clear();
    const std::vector<plat::ProcessEntry> after = table.Snapshot();
    EXPECT_NE(std::find(table.reads.begin(), table.reads.end(), std::to_string(second)), table.reads.end());
    EXPECT_EQ(plat::FindProgram(after, "menu21"), nullptr);
    ASSERT_NE(plat::FindProgram(after, "store21"), nullptr);
    EXPECT_EQ(plat::FindProgram(after, "store21")->pid, second);
    // The shell's waits start and end sleeps of their own between the two snapshots.
    const auto Lasting = [](const std::vector<plat::ProcessEntry>& snapshot) {
        auto listed = Listed(snapshot);
        std::erase_if(listed, [](const auto& p) { return p.second == "sleep"; });
        return listed;
    };
    EXPECT_EQ(Lasting(after), Lasting(plat::ProcProcessTable(d / "proc").Snapshot()));
}

}  // namespace
