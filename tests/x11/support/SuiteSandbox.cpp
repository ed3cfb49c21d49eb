#include "SuiteSandbox.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "platform/ProcessSpawner.h"
#include "platform/Registry.h"
#include "platform/TcpTable.h"
#include "service/MainController.h"
#include "support/ManifestSandbox.h"
#include "support/Pump.h"
#include "support/ServiceLog.h"

namespace {

constexpr std::uint16_t kFirstTrayPort = 8089;

// Whether the tray's server listens on its first port (read from the kernel's table, without a connection
// the tray would have to refuse).
bool TrayListens()
{
    for (const plat::TcpTableEntry& e : plat::ReadTcpTable())
        if (e.state == plat::kTcpListen && e.local.port == kFirstTrayPort) return true;
    return false;
}

}  // namespace

bool SuiteSandbox::Install(std::string& why)
{
    std::error_code ec;
    std::filesystem::create_directories(programFolder, ec);
    std::filesystem::permissions(root.Path(), std::filesystem::perms(0755), ec);
    if (!ec) std::filesystem::copy_file(std::string(VUQ_BINARY_DIR) + "/service/vuq", programFolder + "/vuq", ec);
    for (const char* file : {"vuqtray", "Tz.ICO", "Vuq-4.ICO", "Vuq-Go.ico"})
        if (!ec)
            std::filesystem::copy_file(std::string(VUQ_TRAY_PROGRAM_DIR) + "/" + file, programFolder + "/" + file, ec);
    if (ec) {
        why = "cannot install the programs: " + ec.message();
        return false;
    }
    if (::getuid() != 0) {
        plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
        if (!registry.WriteDword(ZMainController::kRegistryKey, "ServiceAccount", ::getuid()).Ok()) {
            why = "cannot write the registry of the sandbox";
            return false;
        }
    }
    return true;
}

bool SuiteSandbox::Sign(std::string& why) { return SignWithBuildKey(programFolder, why); }

bool SuiteSandbox::Start(Program& p, const std::vector<std::string>& argv, std::vector<std::string> environment,
                         std::string& why)
{
    plat::SpawnOptions options;
    options.outputPath = root / (p.name + ".out");
    environment.push_back("VUQ_ROOT=" + root.Path());
    options.environment = environment;
    const plat::SpawnResult started = plat::PosixSpawner().Spawn(argv, options);
    if (!started.Ok()) {
        why = started.message;
        return false;
    }
    p.pid = started.pid;
    if (std::find(started_.begin(), started_.end(), &p) == started_.end()) started_.push_back(&p);
    return true;
}

int SuiteSandbox::Stop(Program& p)
{
    if (p.pid <= 0) return -1;
    ::kill(p.pid, SIGTERM);
    int status = -1;
    ::waitpid(p.pid, &status, 0);
    p.pid = -1;
    return status;
}

std::string SuiteSandbox::Output(const Program& p) const
{
    const std::string file = root / (p.name + ".out");
    return std::filesystem::exists(file) ? TempDir::ReadFile(file) : std::string();
}

bool SuiteSandbox::StartTray(const std::string& display, std::string& why)
{
    if (!Start(tray, {programFolder + "/vuqtray"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display}, why)) return false;
    if (WaitUntil(TrayListens, 30000)) return true;
    why = "the tray does not listen on its first port\n" + TrayLog() + Output(tray);
    return false;
}

bool SuiteSandbox::StartService(std::string& why) { return Start(service, {programFolder + "/vuq", "foreground"}, {}, why); }

std::string SuiteSandbox::ServiceLog() const { return ServiceLogText(programFolder, "SV"); }
std::string SuiteSandbox::TrayLog() const { return ServiceLogText(programFolder, "TR"); }

std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::size_t InOrder(const std::string& text, const std::vector<std::string>& parts, std::size_t from)
{
    for (const std::string& part : parts) {
        from = text.find(part, from);
        if (from == std::string::npos) return from;
        from += part.size();
    }
    return from;
}
