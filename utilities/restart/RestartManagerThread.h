// The restarter's worker thread "Restart": reads the restart command file named on the command line, stops
// the service (or waits until a foreground program has ended), deletes and renames the files the file
// lists, and starts the service (or the program) again. The main thread only waits for it.
//
// The command file, lines ended by CR LF (a lone CR or LF also ends a line):
//   header       a version, alone or followed by a blank and a comment; above 1.0 is refused
//   app type     "service=" the service name, or "foreground=" the program's path
//   commands     "delete", "path=" folder, "name=" file  |  "rename", "path=" folder, "source=" file,
//                "target=" file; an unknown command word is skipped; an empty line ends the script
// Command words and keys are lower case and compared exactly.
//
// What it acts on is confined: only the configured service; only a command file that is a regular file of
// the expected account which nobody else may change (held under an exclusive lock while it is read); only
// bare file names in the program folder and its Utils and Driver folders (a folder text maps as stored
// paths do: a Linux path, or one below the default installation folder); only programs of those folders.
// Before anything is stopped the whole script is tried on paper: a refused folder or name, or a rename
// whose source will not be there, aborts the run with nothing stopped. A deleted file is moved aside and
// removed only once the script is complete; when the run aborts after the stop, every rename is undone and
// every deleted file put back before the service is started again. A rename never replaces its target.
//
// The service is stopped and started through the service-manager layer; only the state "stopped" counts as
// stopped. Each wait for a state is bounded (kServiceWaitSeconds): a service that does not stop ends the run
// with nothing changed; a new build that does not run is stopped, every change is undone (the deleted files
// put back) and the old build started. A deleted file's copy is removed only once the new build runs.
// An update that is not installed, whatever the reason, is said where an administrator looks (the event log,
// XRestartHost::Tell) and handed back to the service (core/RestartResult.h) before the service is started
// again; Installed() tells the program's exit code. Every log line goes to the process-wide log at level 0
// under the thread's name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ProcessSpawner.h"
#include "platform/ProcessTable.h"
#include "platform/ServiceManager.h"
#include "utilities/restart/ConsoleBaseThread.h"

// What the thread works with; the owner keeps it alive as long as the thread.
struct XRestartHost {
    std::vector<std::string> Arguments;        // the command line, the program's path first
    std::string ProgramFolder;                 // the folder it acts in (no trailing '/')
    std::string ServiceName;                   // the only service it stops and starts
    uid_t FileOwner = 0;                       // the account the command file must belong to
    plat::ServiceManager* Services = nullptr;  // none: no service can be opened
    plat::ProcessTable* Processes = nullptr;   // none: no process is ever found
    plat::ProcessSpawner* Spawner = nullptr;   // none: no program is ever started
    // Tells an administrator of an update not installed (the event log, as an error); none: nobody.
    std::function<bool(const std::string&)> Tell;
    std::string ResultFile;  // where it is handed back to the service; empty: nowhere
};

// The states of a script run (ScriptStates.def).
enum XScriptState : std::int32_t {
#define VUQ_SCRIPT_STATE(name) ss##name,
#include "utilities/restart/ScriptStates.def"
#undef VUQ_SCRIPT_STATE
};

// The command file a command line names. An argument names it when it starts with "-" or "/" and the text
// after that starts with "file" (any case); the path is everything after its first "=", as written. An
// argument of that kind without "=" blocks the run; of several with "=", the last counts. The program's own
// path (the first argument) is never read as a switch.
struct XRestartCommandLine {
    bool Named = false;
    bool Blocked = false;
    std::string Path;
};
XRestartCommandLine ParseRestartCommandLine(const std::vector<std::string>& Arguments);

// The version of a header line: 1.0 without a blank; otherwise the text before the first blank read as a
// decimal number ("1", "1.0", "+1.5e0"; "." is the separator whatever the locale), or nothing when it is
// not one.
std::optional<double> ScriptVersion(const std::string& Header);

class ZRestartManagerThread : public ZConsoleBaseThread {
public:
    static constexpr int kOpenAttempts = 5;
    static constexpr std::uint16_t kProcessWaitMs = 60000;
    static constexpr std::int32_t kPollMs = 1000;
    static constexpr std::uint16_t kHeartbeatSeconds = 10;
    // The longest wait for the service to stop, or to run once started.
    static constexpr std::uint16_t kServiceWaitSeconds = 120;

    ZRestartManagerThread(const std::string& Name, XRestartHost Host);
    ~ZRestartManagerThread();

    // The whole run: command line, command file, script, heartbeat.
    void RunScript();
    // True when a process of the program (its file name, compared exactly) still runs after 60 s.
    bool WaitForProcessExit(const std::string& Path);
    // True on failure.
    bool StopServiceAndWait(const std::string& Name);
    // True when the service runs.
    bool StartServiceAndWait(const std::string& Name);
    // Starts the program hidden at high priority, without arguments and without waiting for it.
    void SpawnProcess(const std::string& Path);

    // Whether the run installed its update and the new build runs (or the foreground program was started);
    // read once the thread has ended.
    bool Installed() const { return FInstalled; }

    static std::string ScriptStateName(std::int32_t State);
    static std::string ServiceStateText(std::int32_t State);

protected:
    std::int32_t InitThread() override;
    void ProcessTask() override;
    void DoneThread() override;

private:
    struct XRun;
    class XFiles;
    class XDiskFiles;
    class XPaperFiles;
    struct XFileRef;

    bool ReadCommandFile(const std::string& Path, std::string& Text);
    // One step of the script; false once the run has ended.
    bool Step(XRun& Run);
    // The script from the commands on, tried without touching anything; false (with the reasons logged)
    // when it would refuse a folder or a name or miss a rename's source.
    bool TriedOnPaper(const XRun& Run);
    std::optional<XFileRef> Resolve(XRun& Run, const std::string& Folder, const std::string& Name);
    std::optional<std::string> ProgramPath(const std::string& Value);
    void AfterFileCommand(XRun& Run);
    void Say(const XRun& Run, const std::string& Text);
    void Heartbeat();
    // The manager's and the service's handles, logged as they are opened and closed; false (logged) when
    // either cannot be opened.
    bool OpenService(const std::string& Name, int& Manager, int& Service);
    void CloseService(const std::string& Name, int Manager, int Service);
    // Polls once a second until the service is in the state wanted (or the thread is told to end), for at
    // most kServiceWaitSeconds; false when a query failed or the time ran out.
    bool PollService(const std::string& Name, plat::ServiceState Wanted);
    // The service started after a complete script: its changes are kept once the new build runs, else undone
    // and the old build started.
    void StartNewBuild(XRun& Run);
    // Keeps why the update is not installed (the first reason counts) / tells it, once.
    void Fail(const std::string& Why);
    void ReportFailure();
    // The end of a run: a run that did not install its update is told as refused, unless a reason was kept.
    void EndRun();
    int NextHandle() { return ++FHandles; }

    XRestartHost FHost;
    int FHandles = 0;
    std::string FFailure;
    bool FReported = false;
    bool FInstalled = false;
};
