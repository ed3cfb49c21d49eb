// The service manager of a machine without systemd, from the command line: registers, starts, stops and
// shows a service of a machine root (the emulated manager of the platform layer).
//   svcmanager <root> register <name> <program> [argument...]
//   svcmanager <root> start|stop|status <name>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/ProgramStart.h"
#include "platform/ServiceManager.h"

namespace {

constexpr int kWaitSeconds = 40;  // the service ends its threads within 30 s

const char kUsage[] = "usage: svcmanager <root> register <name> <program> [argument...]\n"
                      "       svcmanager <root> start|stop|status <name>\n"
                      "The service manager of machines without systemd, for the machine root <root>.\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    if (argc < 4) return Usage();
    const std::string root = argv[1], command = argv[2], name = argv[3];
    plat::EmulatedServiceManager manager(root);
    std::string error;
    bool ok;
    if (command == "register" && argc >= 5) {
        ok = manager.Register(name, std::vector<std::string>(argv + 4, argv + argc), error);
    } else if (command == "start" && argc == 4) {
        ok = manager.StartAndWait(name, kWaitSeconds, error);
    } else if (command == "stop" && argc == 4) {
        ok = manager.StopAndWait(name, kWaitSeconds, error);
    } else if (command == "status" && argc == 4) {
        plat::ServiceStatus status;
        ok = manager.Query(name, status, error);
        if (ok)
            std::printf("%s: %s, pid %d, \"%s\"\n", name.c_str(), plat::ServiceStateName(status.state), status.pid,
                        status.text.c_str());
    } else {
        return Usage();
    }
    if (!ok) std::fprintf(stderr, "svcmanager: %s\n", error.c_str());
    return ok ? 0 : 1;
}
