// The service program vuq: runs under the service manager (systemd when NOTIFY_SOCKET is set, else the
// emulated manager of the machine root), or, with the argument "foreground", as a program of its own
// until SIGTERM or SIGINT. VUQ_ROOT names the machine root.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/ProgramStart.h"
#include "core/_VuqConsole.h"
#include "platform/EventLog.h"
#include "platform/FileTrust.h"
#include "platform/Files.h"
#include "platform/InstanceLock.h"
#include "platform/MachineFolders.h"
#include "platform/MemoryPrivacy.h"
#include "platform/OperatorNotices.h"
#include "platform/Paths.h"
#include "platform/ProcessSpawner.h"
#include "platform/ProcessTable.h"
#include "platform/Registry.h"
#include "platform/ServiceHost.h"
#include "platform/ServiceLoop.h"
#include "service/ThreadFactory.h"
#include "service/VuqService.h"

namespace {

const char kUsage[] =
    "usage: vuq [foreground]\n"
    "The card-reader service: run by its service manager (systemd, or svcmanager without it); \"foreground\"\n"
    "runs it as a program of its own until SIGTERM or SIGINT. VUQ_ROOT names the machine root (default /).\n";

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    const bool foreground = argc > 1 && std::strcmp(argv[1], "foreground") == 0;
    if (argc > 2 || (argc == 2 && !foreground)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Card data and keys pass through this process: no core file, and its memory is root's alone to read.
    std::string why;
    if (!plat::MakeNotDumpable(why) || !plat::DisableCoreFiles(why)) std::fprintf(stderr, "vuq: %s\n", why.c_str());

    const std::string root = plat::MachineRoot();
    // One service per machine root, decided before any file of the service is touched.
    const plat::InstanceLock instance(plat::InstanceLockPath(root, TfrmVuqService::kServiceName));
    if (!instance.Held()) {
        std::fprintf(stderr, "vuq: another service runs: %s\n", instance.Error().c_str());
        return 1;
    }
    plat::ProcProcessTable processes;
    plat::PosixSpawner spawner;
    plat::FileRegistry registry(plat::RegistryFilePath(root));
    plat::FileOperatorNotices notices(plat::OperatorNoticeFile(plat::RunFolder(root)),
                                      [](const std::string& line) { WriteLog("Main", line, llError); });
    ZThreadFactory threads;
    threads.Notices = &notices;
    threads.Registry = &registry;

    XControllerHost host;
    host.Threads = &threads;
    host.Processes = &processes;
    host.Spawner = &spawner;
    host.Registry = &registry;
    host.Notices = &notices;
    host.EventLogFolder = plat::EventLogFolder(root);
    host.JournalSocket = plat::JournalSocket(root);
    // In the foreground the events are also shown where the program was started.
    if (foreground) host.EventEcho = [](const std::string& line) { plat::WriteStandardError(line); };
    host.MachineRoot = root;
    host.ProgramFolder = plat::ProgramFolder() + "/";
    if (plat::RunningAsRoot()) host.TrustedOwner = 0;

    std::unique_ptr<plat::ServiceHost> serviceHost;
    if (!foreground) {
        std::string error;
        serviceHost = plat::OpenServiceHost(root, TfrmVuqService::kServiceName, error);
        if (!serviceHost) {
            std::fprintf(stderr, "vuq: %s\n", error.c_str());
            return 1;
        }
    }

    plat::ServiceLoop loop;
    if (!loop.Ready()) {
        std::fprintf(stderr, "vuq: cannot take the stop signals\n");
        return 1;
    }
    TfrmVuqService service(host, foreground ? 0 : 1, serviceHost.get());
    service.ServiceStart();
    // The first tick checks the program folder: a service that ends in its Error state never tells its
    // manager that it runs, so under systemd its start fails.
    service.tmrMainTimer();
    if (!service.EndedInError()) {
        if (serviceHost) serviceHost->ReportRunning("Running; state " + service.Controller()->CurrentStateName());
        service.ServiceExecute(loop);
    }
    if (serviceHost) serviceHost->ReportStopping();
    service.ServiceStop();
    if (serviceHost) serviceHost->ReportStopped();
    // The final Error state ends the process with a code of its own, on which the unit is not restarted.
    return service.EndedInError() ? TfrmVuqService::kErrorExitCode : 0;
}
