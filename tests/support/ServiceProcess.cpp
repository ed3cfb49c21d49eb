#include "ServiceProcess.h"

#include <signal.h>
#include <sys/wait.h>

plat::SpawnResult ServiceProcess::Start(const std::string& program, const std::string& machineRoot)
{
    Stop();
    plat::SpawnOptions options;
    options.hidden = true;
    options.environment = {"VUQ_ROOT=" + machineRoot};
    const plat::SpawnResult result = plat::PosixSpawner().Spawn({program, "foreground"}, options);
    pid_ = result.pid;
    return result;
}

void ServiceProcess::Stop()
{
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}
