// The restarter's thread over a table of command files, in a sandbox machine root whose emulated service
// manager runs a stand-in service program; the thread's waits run on a fake clock.
#include "utilities/restart/RestartManagerThread.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/RestartResult.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/ServiceManager.h"
#include "support/FakeProcessTable.h"
#include "support/GatewayLink.h"
#include "support/LogCapture.h"
#include "support/OwnProcesses.h"
#include "support/Pump.h"
#include "support/RecordingSpawner.h"
#include "support/TempDir.h"

namespace {

const std::string kChild = std::string(VUQ_TEST_HELPER_DIR) + "/platform_child";
const std::string kName = "frmVuqService";

using Tree = std::map<std::string, std::string>;  // relative path -> content ("/" for a folder)

// The program folder every case starts from.
const Tree kInitial = {
    {"vuq", "old vuq"},
    {"vuq.new", "new vuq"},
    {"vuqtray", "old tray"},
    {"vuqtray.new", "new tray"},
    {"Utils/", "/"},
    {"Utils/nullsweep", "old sweep"},
    {"Utils/nullsweep.new", "new sweep"},
    {"adir/", "/"},
};

// The tree after name.new has replaced name.
Tree Swapped(Tree tree, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        tree[name] = tree[std::string(name) + ".new"];
        tree.erase(std::string(name) + ".new");
    }
    return tree;
}

// Every entry below the folder (hidden ones too), folders marked with a trailing '/'.
Tree Listing(const std::string& folder, const std::string& skip)
{
    Tree tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        std::string rel = std::filesystem::relative(e.path(), folder).string();
        if (rel == skip) continue;
        if (e.is_directory())
            tree[rel + "/"] = "/";
        else
            tree[rel] = TempDir::ReadFile(e.path().string());
    }
    return tree;
}

// The fragments appear in this order among the texts (each in a later text than the one before).
std::string MissingInOrder(const std::vector<std::string>& texts, const std::vector<std::string>& fragments)
{
    std::size_t at = 0;
    for (const std::string& f : fragments) {
        while (at < texts.size() && texts[at].find(f) == std::string::npos) ++at;
        if (at == texts.size()) return f;
        ++at;
    }
    return {};
}

std::string Join(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& t : texts) all += t + "\n";
    return all;
}

class RestartSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetTree();
        std::string error;
        ASSERT_TRUE(manager.Register(kName, {kChild, "service", root.Path(), kName, "50"}, error)) << error;
        ASSERT_TRUE(manager.StartAndWait(kName, 20, error)) << error;
        firstPid = Status().pid;
        ASSERT_GT(firstPid, 0);
    }

    void TearDown() override
    {
        std::string error;
        EXPECT_TRUE(manager.StopAndWait(kName, 20, error)) << error;
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    // The program folder as every case starts from it.
    void ResetTree()
    {
        std::filesystem::remove_all(prog);
        for (const auto& [path, content] : kInitial) {
            if (content == "/")
                std::filesystem::create_directories(prog + "/" + path);
            else
                TempDir::WriteFile(prog + "/" + path, content);
        }
    }

    plat::ServiceStatus Status()
    {
        plat::ServiceStatus status;
        std::string error;
        EXPECT_TRUE(manager.Query(kName, status, error)) << error;
        return status;
    }

    // The command file, with {P} standing for the program folder.
    std::string WriteScript(const std::string& text, const std::string& name = "VUQRESTART.CMD", mode_t mode = 0644)
    {
        std::string content = text;
        for (std::size_t at; (at = content.find("{P}")) != std::string::npos;) content.replace(at, 3, prog);
        const std::string path = prog + "/" + name;
        TempDir::WriteFile(path, content);
        ::chmod(path.c_str(), mode);
        return path;
    }

    // Runs the thread to its end on a fake clock; its log texts. Whether it installed its update, and what
    // it handed back and told the event log, are kept.
    std::vector<std::string> Run(const std::vector<std::string>& arguments)
    {
        LogCapture log(3, "", "VuqRestart", "RE");
        std::filesystem::remove(resultFile);
        std::filesystem::remove_all(eventFolder);
        {
            plat::ScopedFakeClock clock;
            host.Arguments = arguments;
            ZRestartManagerThread thread("Restart", host);
            thread.Resume();
            EXPECT_TRUE(thread.WaitForStartup());
            // The stand-in service is a real process: while it starts or stops, the fake clock waits for it
            // (up to a minute), so that a slow start on a loaded machine is not taken for a build that never
            // runs.
            const auto settled = [&] {
                const plat::ServiceState state = Status().state;
                return state != plat::ServiceState::StartPending && state != plat::ServiceState::StopPending;
            };
            EXPECT_TRUE(AdvanceUntil(
                *clock,
                [&] {
                    WaitUntil(settled, 60000);
                    return thread.GetState() == XThreadState::Halted;
                },
                600000));
            thread.WaitFor();
            installed = thread.Installed();
        }
        return log.Texts();
    }

    // The line handed back to the service; empty when none.
    std::string Result() { return std::filesystem::exists(resultFile) ? TempDir::ReadFile(resultFile) : ""; }
    // The event-log entries the run wrote; empty when none.
    std::string Events()
    {
        const std::string file = plat::EventLogFile(eventFolder, "VuqRestart");
        return std::filesystem::exists(file) ? TempDir::ReadFile(file) : "";
    }

    std::vector<std::string> RunScript(const std::string& text)
    {
        return Run({prog + "/VuqRestart", "-file=" + WriteScript(text)});
    }

    TempDir root;
    const std::string prog = root / "prog";
    plat::EmulatedServiceManager manager{root.Path()};
    FakeProcessTable processes;
    RecordingSpawner spawner;
    const std::string resultFile = root / kRestartResultFile;
    const std::string eventFolder = root / "events";
    XRestartHost host{{},
                      prog,
                      kName,
                      ::geteuid(),
                      &manager,
                      &processes,
                      &spawner,
                      [this](const std::string& text) {
                          auto source = plat::EventSource::Register(eventFolder, "VuqRestart");
                          return source && source->Report(plat::EventType::Error, 0x20000001, text);
                      },
                      resultFile};
    bool installed = false;
    std::int32_t firstPid = 0;
    OwnProcesses children;  // the last member: whatever a failed test left running ends first
};

const std::string kHead = "1.0 VUQRESTART.CMD\r\nservice=frmVuqService\r\n";

std::string Swap(const std::string& name, const std::string& folder = "{P}/")
{
    return "delete\r\npath=" + folder + "\r\nname=" + name + "\r\nrename\r\npath=" + folder + "\r\nsource=" + name +
           ".new\r\ntarget=" + name + "\r\n";
}

enum class XService { Untouched, Restarted };

struct Case {
    const char* name;
    std::string script;
    XService service;
    Tree after;
    std::vector<std::string> logged;  // in this order
};

TEST_F(RestartSandbox, RunsEachScriptToItsOutcome)
{
    const Case cases[] = {
        {"two files swapped",
         kHead + Swap("vuq") + Swap("vuqtray"),
         XService::Restarted,
         Swapped(kInitial, {"vuq", "vuqtray"}),
         {"Header",
          "1.0 VUQRESTART.CMD",
          "AppType",
          "Service Parameters(frmVuqService)",
          "StopService",
          "ServiceManager 1 opened",
          "frmVuqService 2 opened",
          "CurrentState  0001 (stopped)",
          "frmVuqService 2 closed",
          "ServiceManager 1 closed",
          "service(frmVuqService) stopped",
          "Command",
          "DeletePath",
          "DeleteName",
          prog + "/vuq deleted",
          "RenamePath",
          "RenameSource",
          "RenameTarget",
          prog + "/vuq.new renamed to " + prog + "/vuq",
          prog + "/vuqtray deleted",
          "Complete",
          "Processing Complete",
          "StartService",
          "ServiceManager 3 opened",
          "CurrentState  0004 (running)",
          "ServiceManager 3 closed",
          "Heartbeat"}},
        {"a folder with and without its separator, in Utils",
         kHead + "delete\r\npath={P}/Utils\r\nname=nullsweep\r\nrename\r\npath={P}/Utils/\r\nsource=nullsweep.new\r\n"
                 "target=nullsweep\r\n",
         XService::Restarted,
         Swapped(kInitial, {"Utils/nullsweep"}),
         {prog + "/Utils/nullsweep deleted", prog + "/Utils/nullsweep.new renamed to " + prog + "/Utils/nullsweep",
          "Processing Complete"}},
        {"header and service only",
         kHead,
         XService::Restarted,
         kInitial,
         {"service(frmVuqService) stopped", "expecting command", "Processing Aborted - restarting (frmVuqService) ",
          "CurrentState  0004 (running)"}},
        {"a missing file counts as deleted",
         kHead + "delete\r\npath={P}/\r\nname=absent\r\n" + Swap("vuq"),
         XService::Restarted,
         Swapped(kInitial, {"vuq"}),
         {"DeleteName", "Command", prog + "/vuq deleted", "Processing Complete"}},
        {"an empty line ends the script",
         kHead + Swap("vuq") + "\r\n" + Swap("vuqtray"),
         XService::Restarted,
         Swapped(kInitial, {"vuq"}),
         {prog + "/vuq.new renamed to", "Complete", "Processing Complete"}},
        {"an unknown command word is skipped",
         kHead + "copy\r\n" + Swap("vuq"),
         XService::Restarted,
         Swapped(kInitial, {"vuq"}),
         {"\"copy\" is not recognized in version 1.0", "DeletePath", "Processing Complete"}},
        {"a wrong key is passed over",
         kHead + "delete\r\nfolder={P}\r\npath={P}\r\nname=vuq\r\n",
         XService::Restarted,
         [] {
             Tree t = kInitial;
             t.erase("vuq");
             return t;
         }(),
         {"\"folder=" + prog + "\" while expecting \"path=\"", prog + "/vuq deleted", "Processing Complete"}},
        {"a rename whose target exists",
         kHead + "rename\r\npath={P}/\r\nsource=vuq.new\r\ntarget=vuq\r\n",
         XService::Restarted,
         kInitial,
         {"RENAME " + prog + "/vuq.new to " + prog + "/vuq failed", "AbortWithRestart",
          "Processing Aborted - restarting", "CurrentState  0004 (running)"}},
        {"an abort mid-way puts everything back",
         kHead + Swap("vuq") +
             "delete\r\npath={P}/\r\nname=vuqtray\r\nrename\r\npath={P}/\r\nsource=vuqtray.new\r\n"
             "target=vuq\r\n",
         XService::Restarted,
         kInitial,
         {prog + "/vuq deleted", prog + "/vuqtray deleted",
          "RENAME " + prog + "/vuqtray.new to " + prog + "/vuq failed", "Processing Aborted - restarting",
          prog + "/vuqtray restored", prog + "/vuq.new restored", prog + "/vuq restored",
          "CurrentState  0004 (running)"}},
        {"a delete that fails mid-way puts everything back",
         kHead + Swap("vuq") + "delete\r\npath={P}/\r\nname=adir\r\n",
         XService::Restarted,
         kInitial,
         {prog + "/vuq.new renamed to", "DELETE " + prog + "/adir failed", prog + "/vuq.new restored",
          prog + "/vuq restored"}},
        {"a command block cut short",
         kHead + "rename\r\npath={P}/\r\nsource=vuq.new\r\n",
         XService::Restarted,
         kInitial,
         {"expecting target", "Processing Aborted - restarting"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> texts = RunScript(c.script);
        EXPECT_EQ(MissingInOrder(texts, c.logged), "") << Join(texts);
        EXPECT_EQ(Listing(prog, "VUQRESTART.CMD"), c.after);
        // What is not installed is handed back and told, before the service starts again.
        const bool changed = c.after != kInitial;
        EXPECT_EQ(installed, changed);
        EXPECT_EQ(Result().empty(), changed) << Result();
        EXPECT_EQ(Events().empty(), changed) << Events();
        if (!changed) {
            EXPECT_EQ(MissingInOrder(texts, {"VuqRestart could not swap the received files in", "StartService"}), "")
                << Join(texts);
        }
        const plat::ServiceStatus status = Status();
        EXPECT_EQ(status.state, plat::ServiceState::Running);
        if (c.service == XService::Restarted)
            EXPECT_NE(status.pid, firstPid);
        else
            EXPECT_EQ(status.pid, firstPid);
        EXPECT_TRUE(spawner.calls.empty());
        // The next case starts from the same tree, with the service as it is now.
        ResetTree();
        firstPid = status.pid;
    }
}

TEST_F(RestartSandbox, RefusesBeforeAnythingIsStopped)
{
    const struct {
        const char* name;
        std::string script;
        std::vector<std::string> logged;
    } cases[] = {
        {"another service",
         "1.0 x\r\nservice=sshd\r\n" + Swap("vuq"),
         {"Service Parameters(sshd)", "service(sshd) is not the configured service (frmVuqService)",
          "Processing Aborted"}},
        {"a folder outside the program folder",
         kHead + Swap("passwd", "/etc/"),
         {"\"/etc/\" is not the program folder nor its Utils or Driver folder", "Processing Aborted"}},
        {"a folder below Utils",
         kHead + Swap("x", "{P}/Utils/deeper/"),
         {"is not the program folder nor its Utils or Driver folder"}},
        {"a folder that climbs",
         kHead + Swap("vuq", "{P}/../prog/"),
         {"/../prog/\" is not the program folder nor its Utils or Driver folder"}},
        {"an empty folder (the root)",
         kHead + Swap("vuq", ""),
         {"\"\" is not the program folder nor its Utils or Driver folder"}},
        {"a name with a separator",
         kHead + "delete\r\npath={P}/\r\nname=../vuq\r\n",
         {"\"../vuq\" is not a bare file name", "Processing Aborted"}},
        {"a name with a backslash",
         kHead + "delete\r\npath={P}/\r\nname=a\\b\r\n",
         {"\"a\\b\" is not a bare file name"}},
        {"a missing source",
         kHead + "rename\r\npath={P}/\r\nsource=nothere\r\ntarget=vuq2\r\n",
         {"source " + prog + "/nothere not found", "Processing Aborted"}},
        {"a source an earlier line deletes",
         kHead + "delete\r\npath={P}/\r\nname=vuq.new\r\n" + Swap("vuq"),
         {"source " + prog + "/vuq.new not found"}},
        {"a folder as source",
         kHead + "rename\r\npath={P}/\r\nsource=adir\r\ntarget=bdir\r\n",
         {"source " + prog + "/adir not found"}},
        {"version 2.0", "2.0 VUQRESTART.CMD\r\nservice=frmVuqService\r\n", {"Unrecognized version 2.0", "Abort"}},
        {"a version that is no number",
         "one.0 x\r\nservice=frmVuqService\r\n",
         {"EXCEPTION: 'one.0' is not a valid floating point value"}},
        {"a version with a comma",
         "1,0 x\r\nservice=frmVuqService\r\n",
         {"EXCEPTION: '1,0' is not a valid floating point value"}},
        {"no application type", "1.0 x\r\n", {"expecting application type", "Processing Aborted"}},
        {"no equal sign", "1.0 x\r\nservice\r\n", {"equal sign expected in application type (service)"}},
        {"an unknown type",
         "1.0 x\r\nbackground=1\r\n",
         {"invalid token - expecting \"service\" or \"foreground\" (background=1)"}},
        {"a foreground program elsewhere",
         "1.0 x\r\nforeground=/usr/bin/id\r\n",
         {"\"/usr/bin/\" is not the program folder", "\"/usr/bin/id\" is not a program of the program folder",
          "Processing Aborted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> texts = RunScript(c.script);
        EXPECT_EQ(MissingInOrder(texts, c.logged), "") << Join(texts);
        EXPECT_EQ(MissingInOrder(texts, {"ServiceManager"}), "ServiceManager") << Join(texts);
        EXPECT_EQ(Listing(prog, "VUQRESTART.CMD"), kInitial);
        EXPECT_EQ(Status().pid, firstPid);
        EXPECT_FALSE(installed);
        EXPECT_EQ(Result(), "VuqRestart refused the restart command file: the received update is not installed\n");
        EXPECT_NE(Events().find("\tError\t0x20000001\tVuqRestart refused the restart command file"), std::string::npos)
            << Events();
    }
}

TEST_F(RestartSandbox, ActsOnlyOnACommandFileNobodyElseCouldHaveWritten)
{
    const std::string good = kHead + Swap("vuq");
    const std::string link = prog + "/LINK.CMD";
    ASSERT_EQ(::symlink(WriteScript(good, "REAL.CMD").c_str(), link.c_str()), 0);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        uid_t owner;
        std::vector<std::string> logged;
    } cases[] = {
        {"writable by others",
         {"VuqRestart", "-file=" + WriteScript(good, "OPEN.CMD", 0666)},
         ::geteuid(),
         {"Refused command file: " + prog + "/OPEN.CMD may be changed by other users"}},
        {"writable by the group",
         {"VuqRestart", "-file=" + WriteScript(good, "GROUP.CMD", 0664)},
         ::geteuid(),
         {"may be changed by other users"}},
        {"another owner", {"VuqRestart", "-file=" + WriteScript(good)}, ::geteuid() + 1, {"belongs to user"}},
        {"a link",
         {"VuqRestart", "-file=" + link},
         ::geteuid(),
         {"Failed to open " + link + " \"Too many levels of symbolic links\" retry=0", "retry=1", "retry=2", "retry=3",
          "retry=4"}},
        {"a missing file",
         {"VuqRestart", "-file=" + prog + "/NONE.CMD"},
         ::geteuid(),
         {"\"No such file or directory\" retry=4"}},
        {"a switch without a path blocks the run",
         {"VuqRestart", "-file=" + WriteScript(good), "-FILE"},
         ::geteuid(),
         {"001 \"-file=", "002 \"-FILE\"", "Heartbeat"}},
        {"no switch", {"VuqRestart", "-other=" + WriteScript(good)}, ::geteuid(), {"000 \"VuqRestart\"", "Heartbeat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.FileOwner = c.owner;
        const std::vector<std::string> texts = Run(c.arguments);
        EXPECT_EQ(MissingInOrder(texts, c.logged), "") << Join(texts);
        EXPECT_EQ(MissingInOrder(texts, {"Header"}), "Header") << Join(texts);
        EXPECT_EQ(Listing(prog, "VUQRESTART.CMD")["vuq"], "old vuq");
        EXPECT_EQ(Status().pid, firstPid);
    }
}

TEST_F(RestartSandbox, TheLastFileSwitchCountsWhateverItsCaseAndLeadingCharacter)
{
    WriteScript("1.0 x\r\nservice=frmVuqService\r\n", "FIRST.CMD");
    const std::string second = WriteScript(kHead + Swap("vuq"), "Restart.Cmd");
    const std::vector<std::string> texts = Run(
        {prog + "/VuqRestart", "-file=" + prog + "/FIRST.CMD", "", "/FILE=" + second});
    EXPECT_EQ(MissingInOrder(texts, {"000 \"" + prog + "/VuqRestart\"", "001 \"-file=", "003 \"/FILE=" + second + "\"",
                                     prog + "/vuq deleted", "Processing Complete"}),
              "")
        << Join(texts);
    EXPECT_EQ(MissingInOrder(texts, {"002 \""}), "002 \"");  // an empty argument is not logged
    EXPECT_NE(Status().pid, firstPid);
}

TEST_F(RestartSandbox, ACommandFileLockedByItsWriterIsTriedFiveTimes)
{
    const std::string path = WriteScript(kHead + Swap("vuq"));
    const int writer = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    const std::vector<std::string> texts = Run({"VuqRestart", "-file=" + path});
    ::close(writer);
    EXPECT_EQ(MissingInOrder(texts, {"\"Resource temporarily unavailable\" retry=0", "retry=4", "Heartbeat"}), "")
        << Join(texts);
    EXPECT_EQ(MissingInOrder(texts, {"retry=5"}), "retry=5");
    EXPECT_EQ(Status().pid, firstPid);
}

TEST_F(RestartSandbox, AForegroundProgramIsAwaitedThenStartedAgain)
{
    const std::string script = "1.0 x\r\nforeground={P}/vuq\r\n" + Swap("vuq");
    // Another program's name, and one differing only in case, are not the program.
    processes.processes = {{41, "vuqtray"}, {42, "VUQ"}};
    std::vector<std::string> texts = RunScript(script);
    EXPECT_EQ(MissingInOrder(texts, {"Foreground Parameters(" + prog + "/vuq)", "WaitProcessDie",
                                     "Process is dead (" + prog + "/vuq)", prog + "/vuq deleted", "Processing Complete",
                                     "SpawnProcess", "Heartbeat"}),
              "")
        << Join(texts);
    ASSERT_EQ(spawner.calls.size(), 1u);
    EXPECT_EQ(spawner.calls[0].argv, std::vector<std::string>{prog + "/vuq"});
    EXPECT_TRUE(spawner.calls[0].options.hidden);
    EXPECT_TRUE(spawner.calls[0].options.raisePriority);
    EXPECT_TRUE(spawner.calls[0].options.newSession);
    EXPECT_EQ(Listing(prog, "VUQRESTART.CMD"), Swapped(kInitial, {"vuq"}));
    EXPECT_EQ(Status().pid, firstPid);  // the service has nothing to do with it

    // A program that does not end within 60 s: nothing is changed or started.
    processes.processes = {{77, "vuq"}};
    spawner.calls.clear();
    std::filesystem::remove_all(prog);
    std::filesystem::create_directories(prog);
    TempDir::WriteFile(prog + "/vuq", "old vuq");
    TempDir::WriteFile(prog + "/vuq.new", "new vuq");
    texts = RunScript(script);
    EXPECT_EQ(MissingInOrder(texts,
                             {"Process found vuq 77", "Process found vuq 77", "Timeout waiting for process to die",
                              "Process won't die (" + prog + "/vuq)", "Processing Aborted"}),
              "")
        << Join(texts);
    EXPECT_EQ(TempDir::ReadFile(prog + "/vuq"), "old vuq");
    EXPECT_TRUE(spawner.calls.empty());
}

TEST_F(RestartSandbox, AFailedStartOfTheForegroundProgramIsWrittenToStandardOutput)
{
    spawner.answer = plat::SpawnResult{-1, ENOENT, "no such file"};
    testing::internal::CaptureStdout();
    RunScript("1.0 x\r\nforeground={P}/vuq\r\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CreateProcess error calling \"" + prog + "/vuq \"\n");
}

// A service manager whose answers the test sets.
class ScriptedServiceManager : public plat::ServiceManager {
public:
    bool known = true, stopRefused = false, startRefused = false;
    plat::ServiceState state = plat::ServiceState::Running;
    // The state a stop request leaves.
    plat::ServiceState stopsTo = plat::ServiceState::Stopped;
    // The state a start leaves.
    std::function<plat::ServiceState()> startsTo = [] { return plat::ServiceState::Running; };
    int queries = 0, starts = 0;

    bool Start(const std::string&, std::string& error) override
    {
        ++starts;
        if (startRefused) {
            error = "refused";
            return false;
        }
        state = startsTo();
        return true;
    }
    bool Query(const std::string& name, plat::ServiceStatus& status, std::string& error) override
    {
        ++queries;
        if (!known) {
            error = "no such service: " + name;
            return false;
        }
        status.state = state;
        return true;
    }

protected:
    bool SendStop(const std::string&, const plat::ServiceStatus&, std::string& error) override
    {
        if (stopRefused) {
            error = "permission denied";
            return false;
        }
        state = stopsTo;
        return true;
    }
};

const std::string kNotInstalled = "the received update is not installed";
const std::string kNotStopped = "VuqRestart could not stop the service frmVuqService: " + kNotInstalled;
const std::string kUndone = "The new build of the service frmVuqService did not run: VuqRestart put the installed "
                            "files back and started the old build; " +
                            kNotInstalled;

// Only a service that does not run counts as stopped; a service that never stops, or a new build that never
// runs, is waited on for two minutes (on the fake clock), not for good. Whatever is not installed leaves the
// installed files in place, the old build running, and is handed back, told in the event log and counted as
// failed (the program's exit code).
TEST_F(RestartSandbox, OnlyAServiceThatDoesNotRunCountsAsStoppedAndEachWaitIsBounded)
{
    const struct {
        const char* name;
        std::function<void(ScriptedServiceManager&)> arrange;
        bool swapped;
        std::vector<std::string> logged;
        std::string result;  // handed back and told; empty: installed
        int starts;
    } cases[] = {
        {"the stop is refused while it runs",
         [](ScriptedServiceManager& m) { m.stopRefused = true; },
         false,
         {"can't stop service (frmVuqService) - permission denied", "frmVuqService 2 closed",
          "service won't stop (frmVuqService)", "Processing Aborted"},
         kNotStopped,
         0},
        {"the stop is refused, but it does not run",
         [](ScriptedServiceManager& m) {
             m.stopRefused = true;
             m.state = plat::ServiceState::Stopped;
         },
         true,
         {"can't stop service (frmVuqService) - assume service already stopped", "service(frmVuqService) stopped",
          "Processing Complete", "CurrentState  0004 (running)"},
         "",
         1},
        {"an unknown service",
         [](ScriptedServiceManager& m) { m.known = false; },
         false,
         {"ServiceManager 1 opened", "can't open service (frmVuqService)", "service won't stop (frmVuqService)"},
         kNotStopped,
         0},
        {"a stop that never completes",
         [](ScriptedServiceManager& m) { m.stopsTo = plat::ServiceState::StopPending; },
         false,
         {"CurrentState  0003 (stop pending)", "Timeout waiting for service (frmVuqService) to be stopped",
          "frmVuqService 2 closed", "service won't stop (frmVuqService)", "Processing Aborted", kNotStopped},
         kNotStopped,
         0},
        {"a start that is refused: the installed files are put back and started",
         [](ScriptedServiceManager& m) { m.startRefused = true; },
         false,
         {"Processing Complete", "ServiceManager 3 opened", "can't start service (frmVuqService)",
          "ServiceManager 3 closed", "service(frmVuqService) does not run - putting the installed files back",
          prog + "/vuq.new restored", prog + "/vuq restored", kUndone, "can't start service (frmVuqService)",
          "The old build of the service frmVuqService did not run either"},
         kUndone,
         2},
        {"a new build that never runs",
         [this](ScriptedServiceManager& m) {
             // The new build stays in its start; the old one runs.
             m.startsTo = [this] {
                 return TempDir::ReadFile(prog + "/vuq") == "new vuq" ? plat::ServiceState::StartPending
                                                                      : plat::ServiceState::Running;
             };
         },
         false,
         {"Processing Complete", "StartService", "CurrentState  0002 (start pending)",
          "Timeout waiting for service (frmVuqService) to be running",
          "service(frmVuqService) does not run - putting the installed files back", "CurrentState  0001 (stopped)",
          prog + "/vuq.new restored", prog + "/vuq restored", kUndone, "CurrentState  0004 (running)", "Heartbeat"},
         kUndone,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServiceManager services;
        c.arrange(services);
        host.Services = &services;
        const std::vector<std::string> texts = RunScript(kHead + Swap("vuq"));
        EXPECT_EQ(MissingInOrder(texts, c.logged), "") << Join(texts);
        EXPECT_EQ(Listing(prog, "VUQRESTART.CMD"), c.swapped ? Swapped(kInitial, {"vuq"}) : kInitial);
        EXPECT_EQ(installed, c.result.empty());
        EXPECT_EQ(Result(), c.result.empty() ? "" : c.result + "\n");
        if (!c.result.empty()) {
            EXPECT_NE(Events().find("\tError\t0x20000001\t" + c.result + "\n"), std::string::npos) << Events();
        }
        EXPECT_EQ(services.starts, c.starts);
        if (c.result == kUndone && !services.startRefused) {
            EXPECT_EQ(services.state, plat::ServiceState::Running);
        }
        ResetTree();
    }
    host.Services = nullptr;
    const std::vector<std::string> texts = RunScript(kHead + Swap("vuq"));
    EXPECT_EQ(MissingInOrder(texts, {"Can't open service manager", "service won't stop", "Processing Aborted"}), "")
        << Join(texts);
}

}  // namespace
