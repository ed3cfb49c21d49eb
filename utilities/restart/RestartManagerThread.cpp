#include "utilities/restart/RestartManagerThread.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <utility>

#include "core/Errors.h"
#include "core/Format.h"
#include "core/HiddenProcess.h"
#include "core/RestartResult.h"
#include "core/TextHelpers.h"
#include "platform/FileTrust.h"
#include "platform/Files.h"
#include "platform/FolderHandle.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/TextCase.h"

namespace {

const char* const kScriptStateNames[] = {
#define VUQ_SCRIPT_STATE(name) #name,
#include "utilities/restart/ScriptStates.def"
#undef VUQ_SCRIPT_STATE
};

const char* const kServiceStateTexts[] = {"stopped",          "start pending", "stop pending", "running",
                                          "continue pending", "pause pending", "paused"};

// The folders a script may act in, by index: the program folder, then its Utils and Driver folders.
const char* const kSubfolders[] = {nullptr, "Utils", "Driver"};
constexpr int kFolderCount = 3;

constexpr std::size_t kReadBlock = 16384;
// Names tried for a deleted file's copy before the script is complete.
constexpr int kBackupNames = 1000;

const char* const kNotInstalled = "the received update is not installed";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

XRestartCommandLine ParseRestartCommandLine(const std::vector<std::string>& Arguments)
{
    XRestartCommandLine line;
    for (std::size_t i = 1; i < Arguments.size(); ++i) {
        const std::string& arg = Arguments[i];
        if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) continue;
        const std::size_t eq = arg.find('=');
        // Only the switch is compared without case; the path keeps what was written.
        if (!StartsWith(plat::LowerAscii(arg.substr(1, eq == std::string::npos ? std::string::npos : eq - 1)), "file"))
            continue;
        if (eq == std::string::npos) {
            line.Blocked = true;
            continue;
        }
        line.Named = true;
        line.Path = arg.substr(eq + 1);
    }
    return line;
}

std::optional<double> ScriptVersion(const std::string& Header)
{
    const std::size_t blank = Header.find(' ');
    if (blank == std::string::npos) return 1.0;
    std::string text = Header.substr(0, blank);
    // Sign, digits with an optional fraction (at least one digit in all), an optional exponent.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < text.size() && IsDigit(text[i])) ++i, ++exponent;
        if (exponent == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    if (text[0] == '+') text.erase(0, 1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// ----- the files a script acts on -----

struct ZRestartManagerThread::XFileRef {
    int Folder = 0;    // index into kSubfolders
    std::string Name;  // a bare name
    std::string Path;  // the full path, for the log
};

namespace {

// The folders a script may act in, opened on first use; a folder that cannot be opened stays closed.
class XFolders {
public:
    explicit XFolders(std::string program) : program_(std::move(program)) {}

    const plat::FolderHandle* Get(int index)
    {
        if (!tried_[index]) {
            tried_[index] = true;
            if (index == 0) {
                handles_[0].Open(program_);
            } else if (const plat::FolderHandle* top = Get(0)) {
                handles_[index].OpenSub(*top, kSubfolders[index]);
            }
        }
        return handles_[index].IsOpen() ? &handles_[index] : nullptr;
    }

    plat::EntryKind Kind(int index, const std::string& name)
    {
        const plat::FolderHandle* folder = Get(index);
        return folder ? folder->Kind(name) : plat::EntryKind::Missing;
    }

private:
    std::string program_;
    plat::FolderHandle handles_[kFolderCount];
    bool tried_[kFolderCount] = {};
};

}  // namespace

class ZRestartManagerThread::XFiles {
public:
    enum class XDelete { Absent, Deleted, Failed };
    virtual ~XFiles() = default;
    virtual XDelete Delete(const XFileRef& File) = 0;
    virtual bool Rename(const XFileRef& From, const XFileRef& To) = 0;
};

// The real files. A delete moves the file aside under a hidden name; Commit removes those copies, Restore
// undoes every change in reverse order.
class ZRestartManagerThread::XDiskFiles : public XFiles {
public:
    explicit XDiskFiles(XFolders& folders) : folders_(folders) {}

    XDelete Delete(const XFileRef& File) override
    {
        const plat::FolderHandle* folder = folders_.Get(File.Folder);
        if (!folder) return XDelete::Failed;
        switch (folder->Kind(File.Name)) {
        case plat::EntryKind::Missing: return XDelete::Absent;
        case plat::EntryKind::Other: return XDelete::Failed;
        case plat::EntryKind::Regular: break;
        }
        for (int n = 1; n <= kBackupNames; ++n) {
            const std::string aside = Format(".restart-backup-%d", n);
            const int e = folder->RenameNoReplace(File.Name, aside);
            if (e == EEXIST) continue;
            if (e != 0) return XDelete::Failed;
            journal_.push_back(XChange{false, File.Folder, File.Name, aside, File.Path});
            return XDelete::Deleted;
        }
        return XDelete::Failed;
    }

    bool Rename(const XFileRef& From, const XFileRef& To) override
    {
        const plat::FolderHandle* folder = folders_.Get(From.Folder);
        if (!folder || folder->Kind(From.Name) != plat::EntryKind::Regular ||
            folder->RenameNoReplace(From.Name, To.Name) != 0)
            return false;
        journal_.push_back(XChange{true, From.Folder, From.Name, To.Name, From.Path});
        return true;
    }

    void Commit()
    {
        for (const XChange& c : journal_)
            if (!c.Renamed) folders_.Get(c.Folder)->Unlink(c.Now);
        journal_.clear();
    }

    void Restore(const std::function<void(const std::string&)>& log)
    {
        for (auto c = journal_.rbegin(); c != journal_.rend(); ++c) {
            const bool back = folders_.Get(c->Folder)->RenameNoReplace(c->Now, c->Was) == 0;
            log(back ? Format("%s restored", c->Path.c_str()) : Format("RESTORE %s failed", c->Path.c_str()));
        }
        journal_.clear();
    }

private:
    struct XChange {
        bool Renamed;  // a rename (Was -> Now), else a delete (Was moved aside to Now)
        int Folder;
        std::string Was, Now;
        std::string Path;  // the full path of Was
    };
    XFolders& folders_;
    std::vector<XChange> journal_;
};

// The files as the script would leave them, on paper: nothing is touched. A rename whose source will not
// be a regular file there is a problem.
class ZRestartManagerThread::XPaperFiles : public XFiles {
public:
    XPaperFiles(XFolders& folders, std::vector<std::string>& problems) : folders_(folders), problems_(problems) {}

    XDelete Delete(const XFileRef& File) override
    {
        changed_[{File.Folder, File.Name}] = plat::EntryKind::Missing;
        return XDelete::Deleted;
    }

    bool Rename(const XFileRef& From, const XFileRef& To) override
    {
        if (Kind(From) != plat::EntryKind::Regular) {
            problems_.push_back(Format("source %s not found", From.Path.c_str()));
            return false;
        }
        if (Kind(To) != plat::EntryKind::Missing) return false;
        changed_[{From.Folder, From.Name}] = plat::EntryKind::Missing;
        changed_[{To.Folder, To.Name}] = plat::EntryKind::Regular;
        return true;
    }

private:
    plat::EntryKind Kind(const XFileRef& File)
    {
        auto c = changed_.find({File.Folder, File.Name});
        return c != changed_.end() ? c->second : folders_.Kind(File.Folder, File.Name);
    }

    XFolders& folders_;
    std::vector<std::string>& problems_;
    std::map<std::pair<int, std::string>, plat::EntryKind> changed_;
};

// ----- one run of a script -----

struct ZRestartManagerThread::XRun {
    std::deque<std::string> Lines;
    std::int32_t State = ssHeader;
    std::string AppKey, AppValue, Program;  // Program: the foreground program's Linux path
    std::string DeleteFolder, RenameFolder, RenameSource;
    XFiles* Files = nullptr;
    XDiskFiles* Disk = nullptr;  // the real files (none on paper)
    XFolders* Folders = nullptr;
    bool OnPaper = false;
    bool Complete = false;  // every command carried out
    std::vector<std::string> Problems;

    bool Take(std::string& line)
    {
        if (Lines.empty()) return false;
        line = std::move(Lines.front());
        Lines.pop_front();
        return true;
    }
    bool ServiceType() const { return AppKey == "service"; }
};

// ----- the thread -----

ZRestartManagerThread::ZRestartManagerThread(const std::string& Name, XRestartHost Host)
    : ZConsoleBaseThread(Name), FHost(std::move(Host))
{
}

ZRestartManagerThread::~ZRestartManagerThread()
{
    // The thread must be gone before the members its code uses.
    TerminateAndWait();
}

std::int32_t ZRestartManagerThread::InitThread() { return ZConsoleBaseThread::InitThread(); }

void ZRestartManagerThread::DoneThread()
{
    // Whatever ended the run (an error in the thread too), an update not installed is told.
    EndRun();
    ZConsoleBaseThread::DoneThread();
}

void ZRestartManagerThread::EndRun()
{
    Fail(Format("VuqRestart refused the restart command file: %s", kNotInstalled));
    ReportFailure();
}

void ZRestartManagerThread::Fail(const std::string& Why)
{
    if (!FInstalled && FFailure.empty()) FFailure = Why;
}

void ZRestartManagerThread::ReportFailure()
{
    if (FFailure.empty() || FReported) return;
    FReported = true;
    Log(FFailure);
    if (FHost.Tell && !FHost.Tell(FFailure)) Log("Cannot write the event log");
    std::string error;
    if (!FHost.ResultFile.empty() && !WriteRestartResult(FHost.ResultFile, FFailure, error)) Log(error);
}

void ZRestartManagerThread::ProcessTask()
{
    if (CommonStep(Waiting)) return;
    if (GetState() == Waiting) {
        RunScript();
        SetState(XThreadState::Down);
    }
}

std::string ZRestartManagerThread::ScriptStateName(std::int32_t State)
{
    return State >= 0 && State < static_cast<std::int32_t>(std::size(kScriptStateNames))
               ? kScriptStateNames[State]
               : Format("Unknown State %d", State);
}

std::string ZRestartManagerThread::ServiceStateText(std::int32_t State)
{
    return State >= 1 && State <= 7 ? kServiceStateTexts[State - 1] : "unknown";
}

void ZRestartManagerThread::Say(const XRun& Run, const std::string& Text)
{
    if (!Run.OnPaper) Log(Text);
}

void ZRestartManagerThread::RunScript()
{
    for (std::size_t i = 0; i < FHost.Arguments.size(); ++i)
        if (!FHost.Arguments[i].empty()) Log(Format("%3.3d \"%s\"", static_cast<int>(i), FHost.Arguments[i].c_str()));
    const XRestartCommandLine line = ParseRestartCommandLine(FHost.Arguments);

    std::string text;
    if (line.Named && !line.Blocked && ReadCommandFile(line.Path, text) && !text.empty()) {
        XFolders folders(FHost.ProgramFolder);
        XDiskFiles disk(folders);
        XRun run;
        for (std::string& l : SplitLines(text)) run.Lines.push_back(std::move(l));
        run.Files = &disk;
        run.Disk = &disk;
        run.Folders = &folders;
        while (!Terminated() && Step(run)) {
        }
    }
    EndRun();
    Heartbeat();
}

bool ZRestartManagerThread::ReadCommandFile(const std::string& Path, std::string& Text)
{
    plat::RegularFile file;
    for (int attempt = 0;; ++attempt) {
        int e = file.Open(Path);
        // Held under an exclusive lock while it is read: a writer still holding its lock makes this retry.
        if (e == 0) e = file.LockExclusive();
        if (e == 0) break;
        file.Close();
        Log(Format("Failed to open %s \"%s\" retry=%d", Path.c_str(), std::strerror(e), attempt));
        if (attempt + 1 >= kOpenAttempts || WaitEvent(kPollMs) == weTerminated || Terminated()) return false;
    }
    std::string refusal;
    if (!plat::TrustedFile(file, Path, FHost.FileOwner, refusal)) {
        Log("Refused command file: " + refusal);
        return false;
    }
    char block[kReadBlock];
    for (long n; (n = file.Read(block, sizeof block)) != 0;) {
        if (n < 0) {
            Log(Format("Failed to read %s \"%s\"", Path.c_str(), std::strerror(errno)));
            return false;
        }
        Text.append(block, static_cast<std::size_t>(n));
    }
    return true;
}

void ZRestartManagerThread::Heartbeat()
{
    SetTimer(kHeartbeatSeconds);
    while (!Terminated()) {
        const std::int32_t r = WaitEvent(kPollMs);
        if (r == weTimeout) {
            if (TimerExpired()) break;
            Log("Heartbeat");
        } else if (r == weTerminated) {
            SetState(XThreadState::Down);
        }
    }
}

std::optional<ZRestartManagerThread::XFileRef> ZRestartManagerThread::Resolve(XRun& Run, const std::string& Folder,
                                                                              const std::string& Name)
{
    const std::optional<std::string> mapped = plat::MapPathText(Folder);
    int index = -1;
    for (int i = 0; mapped && i < kFolderCount && index < 0; ++i) {
        const std::string allowed = kSubfolders[i] ? FHost.ProgramFolder + "/" + kSubfolders[i] : FHost.ProgramFolder;
        if (*mapped == allowed) index = i;
    }
    std::string refusal;
    if (index < 0)
        refusal = Format("\"%s\" is not the program folder nor its Utils or Driver folder", Folder.c_str());
    else if (!plat::IsBareName(Name))
        refusal = Format("\"%s\" is not a bare file name", Name.c_str());
    if (refusal.empty()) return XFileRef{index, Name, *mapped + "/" + Name};
    if (Run.OnPaper)
        Run.Problems.push_back(refusal);
    else
        Log(refusal);
    return std::nullopt;
}

std::optional<std::string> ZRestartManagerThread::ProgramPath(const std::string& Value)
{
    const std::size_t separator = Value.find_last_of("/\\");
    XRun run;
    std::optional<XFileRef> file;
    if (separator != std::string::npos)
        file = Resolve(run, Value.substr(0, separator + 1), Value.substr(separator + 1));
    if (!file) {
        Log(Format("\"%s\" is not a program of the program folder", Value.c_str()));
        return std::nullopt;
    }
    return file->Path;
}

bool ZRestartManagerThread::TriedOnPaper(const XRun& Run)
{
    XFolders folders(FHost.ProgramFolder);
    XRun paper;
    XPaperFiles files(folders, paper.Problems);
    paper.Lines = Run.Lines;
    paper.State = ssCommand;
    paper.AppKey = Run.AppKey;
    paper.Files = &files;
    paper.Folders = &folders;
    paper.OnPaper = true;
    while (Step(paper)) {
    }
    for (const std::string& problem : paper.Problems) Log(problem);
    return paper.Problems.empty();
}

// After a delete or a rename: the script is complete at its end or at an empty line.
void ZRestartManagerThread::AfterFileCommand(XRun& Run)
{
    Run.State = Run.Lines.empty() || Run.Lines.front().empty() ? ssComplete : ssCommand;
}

bool ZRestartManagerThread::Step(XRun& Run)
{
    // On paper the run ends where the real one would go on to start the service again.
    if (Run.OnPaper && (Run.State == ssComplete || Run.State == ssAbortWithRestart)) return false;
    Say(Run, ScriptStateName(Run.State));
    std::string line;
    switch (Run.State) {
    case ssHeader: {
        Run.Take(line);
        Log(line);
        const std::optional<double> version = ScriptVersion(line);
        if (!version) {
            const std::string number = line.substr(0, line.find(' '));
            throw EConvertError(Format("'%s' is not a valid floating point value", number.c_str()));
        }
        if (*version > 1.0) {
            Log(Format("Unrecognized version %.1f", *version));
            Run.State = ssAbort;
        } else {
            Run.State = ssAppType;
        }
        break;
    }
    case ssAppType: {
        if (!Run.Take(line)) {
            Log("expecting application type");
            Run.State = ssAbort;
            break;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            Log(Format("equal sign expected in application type (%s)", line.c_str()));
            Run.State = ssAbort;
            break;
        }
        Run.AppKey = line.substr(0, eq);
        Run.AppValue = line.substr(eq + 1);
        if (Run.AppKey == "foreground") {
            Log(Format("Foreground Parameters(%s)", Run.AppValue.c_str()));
            std::optional<std::string> program = ProgramPath(Run.AppValue);
            if (program) Run.Program = *program;
            Run.State = program && TriedOnPaper(Run) ? ssWaitProcessDie : ssAbort;
        } else if (Run.AppKey == "service") {
            Log(Format("Service Parameters(%s)", Run.AppValue.c_str()));
            const bool configured = Run.AppValue == FHost.ServiceName;
            if (!configured)
                Log(Format("service(%s) is not the configured service (%s)", Run.AppValue.c_str(),
                           FHost.ServiceName.c_str()));
            Run.State = configured && TriedOnPaper(Run) ? ssStopService : ssAbort;
        } else {
            Log(Format("invalid token - expecting \"service\" or \"foreground\" (%s)", line.c_str()));
            Run.State = ssAbort;
        }
        break;
    }
    case ssWaitProcessDie:
        if (WaitForProcessExit(Run.Program)) {
            Log(Format("Process won't die (%s)", Run.AppValue.c_str()));
            Fail(Format("VuqRestart: the program %s did not end: %s", Run.AppValue.c_str(), kNotInstalled));
            Run.State = ssAbort;
        } else {
            Log(Format("Process is dead (%s)", Run.AppValue.c_str()));
            Run.State = ssCommand;
        }
        break;
    case ssStopService:
        if (StopServiceAndWait(Run.AppValue)) {
            Log(Format("service won't stop (%s)", Run.AppValue.c_str()));
            Fail(Format("VuqRestart could not stop the service %s: %s", Run.AppValue.c_str(), kNotInstalled));
            Run.State = ssAbort;
        } else {
            Log(Format("service(%s) stopped", Run.AppValue.c_str()));
            Run.State = ssCommand;
        }
        break;
    case ssCommand:
        if (!Run.Take(line)) {
            Say(Run, "expecting command");
            Run.State = ssAbortWithRestart;
        } else if (line == "delete") {
            Run.State = ssDeletePath;
        } else if (line == "rename") {
            Run.State = ssRenamePath;
        } else {
            Say(Run, Format("\"%s\" is not recognized in version 1.0", line.c_str()));
        }
        break;
    case ssDeletePath:
    case ssRenamePath:
        if (!Run.Take(line)) {
            Say(Run, "expecting path");
            Run.State = ssAbortWithRestart;
        } else if (!StartsWith(line, "path=")) {
            Say(Run, Format("\"%s\" while expecting \"path=\"", line.c_str()));
        } else if (Run.State == ssDeletePath) {
            Run.DeleteFolder = line.substr(5);
            Run.State = ssDeleteName;
        } else {
            Run.RenameFolder = line.substr(5);
            Run.State = ssRenameSource;
        }
        break;
    case ssDeleteName: {
        if (!Run.Take(line)) {
            Say(Run, "expecting deletename");
            Run.State = ssAbortWithRestart;
            break;
        }
        if (!StartsWith(line, "name=")) {
            Say(Run, Format("\"%s\" while expecting \"name=\"", line.c_str()));
            break;
        }
        const std::optional<XFileRef> file = Resolve(Run, Run.DeleteFolder, line.substr(5));
        const XFiles::XDelete result = file ? Run.Files->Delete(*file) : XFiles::XDelete::Failed;
        if (result == XFiles::XDelete::Failed) {
            if (file) Say(Run, Format("DELETE %s failed", file->Path.c_str()));
            Run.State = ssAbortWithRestart;
            break;
        }
        if (result == XFiles::XDelete::Deleted) Say(Run, Format("%s deleted", file->Path.c_str()));
        AfterFileCommand(Run);
        break;
    }
    case ssRenameSource:
        if (!Run.Take(line)) {
            Say(Run, "expecting source");
            Run.State = ssAbortWithRestart;
        } else if (!StartsWith(line, "source=")) {
            Say(Run, Format("\"%s\" while expecting \"source=\"", line.c_str()));
        } else {
            Run.RenameSource = line.substr(7);
            Run.State = ssRenameTarget;
        }
        break;
    case ssRenameTarget: {
        if (!Run.Take(line)) {
            Say(Run, "expecting target");
            Run.State = ssAbortWithRestart;
            break;
        }
        if (!StartsWith(line, "target=")) {
            Say(Run, Format("\"%s\" while expecting \"target=\"", line.c_str()));
            break;
        }
        const std::optional<XFileRef> from = Resolve(Run, Run.RenameFolder, Run.RenameSource);
        const std::optional<XFileRef> to = from ? Resolve(Run, Run.RenameFolder, line.substr(7)) : std::nullopt;
        if (!to) {
            Run.State = ssAbortWithRestart;
        } else if (Run.Files->Rename(*from, *to)) {
            Say(Run, Format("%s renamed to %s", from->Path.c_str(), to->Path.c_str()));
            AfterFileCommand(Run);
        } else {
            Say(Run, Format("RENAME %s to %s failed", from->Path.c_str(), to->Path.c_str()));
            Run.State = ssAbortWithRestart;
        }
        break;
    }
    case ssComplete:
        Log("Processing Complete");
        Run.Complete = true;
        // Nothing tells whether a foreground program runs: its changes are kept now.
        if (!Run.ServiceType()) Run.Disk->Commit();
        Run.State = Run.ServiceType() ? ssStartService : ssSpawnProcess;
        break;
    case ssAbortWithRestart:
        Log(Format("Processing Aborted - restarting (%s) ", Run.AppValue.c_str()));
        Run.Disk->Restore([this](const std::string& text) { Log(text); });
        Fail(Format("VuqRestart could not swap the received files in and put the installed ones back: %s",
                    kNotInstalled));
        ReportFailure();
        Run.State = Run.ServiceType() ? ssStartService : ssSpawnProcess;
        break;
    case ssSpawnProcess:
        SpawnProcess(Run.Program);
        FInstalled = Run.Complete;
        return false;
    case ssStartService: StartNewBuild(Run); return false;
    default:  // ssAbort
        Log("Processing Aborted");
        return false;
    }
    return true;
}

bool ZRestartManagerThread::WaitForProcessExit(const std::string& Path)
{
    const std::string name = Path.substr(Path.find_last_of("/\\") + 1);
    TDeadline deadline;
    SetDeadlineMs(deadline, kProcessWaitMs);
    while (!Terminated()) {
        if (DeadlinePassed(deadline)) {
            Log("Timeout waiting for process to die");
            return true;
        }
        const plat::ProcessEntry* found = nullptr;
        std::vector<plat::ProcessEntry> snapshot;
        if (FHost.Processes) snapshot = FHost.Processes->Snapshot();
        for (const plat::ProcessEntry& p : snapshot) {
            if (p.name == name) {
                found = &p;
                break;
            }
        }
        if (!found) return false;
        Log(Format("Process found %s %d", found->name.c_str(), found->pid));
        WaitEvent(kPollMs);
    }
    return false;
}

bool ZRestartManagerThread::OpenService(const std::string& Name, int& Manager, int& Service)
{
    if (!FHost.Services) {
        Log("Can't open service manager");
        return false;
    }
    Manager = NextHandle();
    Log(Format("ServiceManager %d opened", Manager));
    plat::ServiceStatus status;
    std::string error;
    if (!FHost.Services->Query(Name, status, error)) {
        Log(Format("can't open service (%s)", Name.c_str()));
        return false;
    }
    Service = NextHandle();
    Log(Format("%s %d opened", Name.c_str(), Service));
    return true;
}

void ZRestartManagerThread::CloseService(const std::string& Name, int Manager, int Service)
{
    Log(Format("%s %d closed", Name.c_str(), Service));
    Log(Format("ServiceManager %d closed", Manager));
}

bool ZRestartManagerThread::PollService(const std::string& Name, plat::ServiceState Wanted)
{
    TDeadline deadline;
    SetDeadline(deadline, kServiceWaitSeconds);
    while (!Terminated()) {
        plat::ServiceStatus status;
        std::string error;
        if (!FHost.Services->Query(Name, status, error)) {
            Log("QueryServiceStatus failed");
            return false;
        }
        const auto state = static_cast<std::int32_t>(status.state);
        Log(Format("CurrentState  %4.4x (%s)", state, ServiceStateText(state).c_str()));
        if (status.state == Wanted) break;
        if (DeadlinePassed(deadline)) {
            Log(Format("Timeout waiting for service (%s) to be %s", Name.c_str(),
                       ServiceStateText(static_cast<std::int32_t>(Wanted)).c_str()));
            return false;
        }
        WaitEvent(kPollMs);
    }
    return true;
}

bool ZRestartManagerThread::StopServiceAndWait(const std::string& Name)
{
    int manager = 0, service = 0;
    if (!OpenService(Name, manager, service)) return true;
    bool failed = false;
    std::string error;
    if (!FHost.Services->RequestStop(Name, error)) {
        // Only a service that does not run counts as stopped.
        plat::ServiceStatus status;
        std::string ignored;
        if (FHost.Services->Query(Name, status, ignored) && status.state == plat::ServiceState::Stopped) {
            Log(Format("can't stop service (%s) - assume service already stopped", Name.c_str()));
        } else {
            Log(Format("can't stop service (%s) - %s", Name.c_str(), error.c_str()));
            failed = true;
        }
    } else if (!PollService(Name, plat::ServiceState::Stopped)) {
        failed = true;
    }
    CloseService(Name, manager, service);
    return failed;
}

bool ZRestartManagerThread::StartServiceAndWait(const std::string& Name)
{
    int manager = 0, service = 0;
    if (!OpenService(Name, manager, service)) return false;
    std::string error;
    bool running = false;
    if (!FHost.Services->Start(Name, error))
        Log(Format("can't start service (%s)", Name.c_str()));
    else
        running = PollService(Name, plat::ServiceState::Running);
    CloseService(Name, manager, service);
    return running;
}

void ZRestartManagerThread::StartNewBuild(XRun& Run)
{
    const std::string& name = Run.AppValue;
    if (!Run.Complete) {
        // The installed files are back already: the old build starts.
        if (!StartServiceAndWait(name)) Log(Format("service(%s) does not run", name.c_str()));
        return;
    }
    if (StartServiceAndWait(name)) {
        Run.Disk->Commit();
        FInstalled = true;
        return;
    }
    Log(Format("service(%s) does not run - putting the installed files back", name.c_str()));
    // The new build is stopped where it runs at all, so that the old one can start.
    StopServiceAndWait(name);
    Run.Disk->Restore([this](const std::string& text) { Log(text); });
    Fail(Format("The new build of the service %s did not run: VuqRestart put the installed files back and "
                "started the old build; %s",
                name.c_str(), kNotInstalled));
    ReportFailure();
    if (StartServiceAndWait(name)) return;
    const std::string again = Format("The old build of the service %s did not run either", name.c_str());
    Log(again);
    if (FHost.Tell) FHost.Tell(again);
}

void ZRestartManagerThread::SpawnProcess(const std::string& Path)
{
    StartHiddenProcess(FHost.Spawner, Path, "", [this](const std::string& t, int) { Log(t); });
}
