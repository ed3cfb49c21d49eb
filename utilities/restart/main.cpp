// VuqRestart completes an update: the service writes the restart command file into its program folder and
// starts this program hidden with "-file=" and the file's path. The thread "Restart" does the work; this
// thread only waits for it. The log is kept in memory only. VUQ_ROOT names the machine root, whose service
// manager (systemd, or the emulated one) stops and starts the service.
#include <memory>
#include <string>
#include <vector>

#include "core/_VuqConsole.h"
#include "core/LogManager.h"
#include "platform/ControlGroup.h"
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

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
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

    std::unique_ptr<plat::ServiceManager> services = plat::OpenServiceManager(plat::MachineRoot());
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

    auto thread = std::make_unique<ZRestartManagerThread>("Restart", host);
    thread->Resume();
    if (!thread->WaitForStartup()) WriteLog("Main", "RestartManager Failed Startup", llError);
    while (thread->GetState() != XThreadState::Halted && !thread->Ended()) thread->SleepAndPump(50);
    thread->SleepAndPump(2000);
    thread.reset();
    StopLog();
    return 0;
}
