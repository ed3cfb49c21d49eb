// VuqRestart completes an update: the service writes the restart command file into its program folder and
// starts this program hidden with "-file=" and the file's path. The thread "Restart" does the work; this
// thread only waits for it. The log is kept in memory only; an update that is not installed is written to
// the event log (source "VuqRestart") and handed back to the service in VUQRESTART.OUT, and the program then
// exits with 1 (0 once the update is installed and runs). VUQ_ROOT names the machine root, whose service
// manager (systemd, or the emulated one) stops and starts the service.
#include <memory>
#include <string>
#include <vector>

#include "core/ProgramStart.h"
#include "core/RestartResult.h"
#include "core/_VuqConsole.h"
#include "core/LogManager.h"
#include "platform/ControlGroup.h"
#include "platform/EventLog.h"
#include "platform/FileTrust.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ProcessSpawner.h"
#include "platform/ProcessTable.h"
#include "platform/ServiceManager.h"
#include "utilities/restart/RestartManagerThread.h"

namespace {

// The one service this program may stop and start.
const char* const kServiceName = "frmVuqService";
// The identifier of its events, as the service's: the customer bit and message number 1.
constexpr std::uint32_t kRestartEventId = 0x20000001;

const char kUsage[] =
    "usage: VuqRestart -file=PATH\n"
    "Completes an update: runs the restart command file PATH that the card-reader service wrote into its\n"
    "program folder (stops the service, deletes and renames the listed files, starts it again).\n";

// Why the command line names no command file that can be run; empty when it names one.
std::string CommandFileProblem(const std::vector<std::string>& arguments)
{
    const XRestartCommandLine line = ParseRestartCommandLine(arguments);
    if (!line.Named || line.Blocked) return "no command file named (-file=PATH)";
    if (plat::PermissionBits(line.Path) < 0) return "no command file " + line.Path;
    return std::string();
}

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    const std::vector<std::string> arguments(argv, argv + argc);
    if (const std::string problem = CommandFileProblem(arguments); !problem.empty()) {
        plat::WriteStandardError("VuqRestart: " + problem + "\n" + kUsage);
        return 2;
    }
    StartLog("VuqRestart", "RE", false);
    // Never written: the log object is told to drop its lines whenever it is flushed, which only stopping
    // it does.
    if (ZLogManager* log = GlobalLog()) ConfigureLog(false, log->GetDirectory(), llDebug, 1, "");

    // Started by a systemd service, this program would end with the service it stops.
    std::string error;
    if (!plat::LeaveServiceUnit(std::string(kServiceName) + ".service", arguments, error)) {
        plat::WriteStandardOutput(error + "\n");
        StopLog();
        return 1;
    }

    const std::string root = plat::MachineRoot();
    std::unique_ptr<plat::ServiceManager> services = plat::OpenServiceManager(root);
    // An update that is not installed is told in the event log (this program's own log stays in memory),
    // registered as a source when there is something to tell.
    std::unique_ptr<plat::EventSource> events;
    plat::ProcProcessTable processes;
    plat::PosixSpawner spawner;
    XRestartHost host;
    host.Arguments = arguments;
    host.ProgramFolder = plat::ProgramFolder();
    host.ServiceName = kServiceName;
    host.FileOwner = plat::EffectiveUser();
    host.Services = services.get();
    host.Processes = &processes;
    host.Spawner = &spawner;
    host.Tell = [&events, root](const std::string& text) {
        if (!events)
            events = plat::EventSource::Register(plat::EventLogFolder(root), "VuqRestart", plat::JournalSocket(root));
        return events && events->Report(plat::EventType::Error, kRestartEventId, text);
    };
    host.ResultFile = host.ProgramFolder + "/" + kRestartResultFile;

    auto thread = std::make_unique<ZRestartManagerThread>("Restart", host);
    thread->Resume();
    if (!thread->WaitForStartup()) WriteLog("Main", "RestartManager Failed Startup", llError);
    while (thread->GetState() != XThreadState::Halted && !thread->Ended()) thread->SleepAndPump(50);
    thread->SleepAndPump(2000);
    thread->WaitFor();
    const bool installed = thread->Installed();
    thread.reset();
    StopLog();
    return installed ? 0 : 1;
}
