#include "support/ForeignGateway.h"

#include <signal.h>
#include <sys/wait.h>

#include <vector>

#include "platform/ProcessSpawner.h"
#include "support/Pump.h"

ForeignGateway::ForeignGateway(std::uint32_t account, std::uint16_t port, bool discovery)
{
    std::vector<std::string> argv = {
        std::string(VUQ_TEST_HELPER_DIR) + "/platform_child", "as",     std::to_string(account),
        std::string(VUQ_BINARY_DIR) + "/tools/vuq-gateway",   "--port", std::to_string(port)};
    if (discovery) argv.insert(argv.end(), {"--discovery", "answer"});
    plat::SpawnOptions options;
    options.outputPath = output_ / "out";
    pid_ = plat::PosixSpawner().Spawn(argv, options).pid;
}

ForeignGateway::~ForeignGateway()
{
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

bool ForeignGateway::Listening()
{
    return pid_ > 0 && WaitUntil([&] { return Output().find("listening") != std::string::npos; }, 30000);
}

std::string ForeignGateway::Output() const { return TempDir::ReadFile(output_ / "out"); }
