#include "SuiteSandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "platform/ProcessSpawner.h"
#include "platform/Registry.h"
#include "platform/TcpTable.h"
#include "service/controller/MainController.h"
#include "support/ManifestSandbox.h"
#include "support/Pump.h"

namespace {

constexpr std::uint16_t kFirstTrayPort = 8089;
// A sanitized program on a loaded machine can take over 30 s to listen.
constexpr int kListenWaitMs = 90000;

// Whether a server listens on the port (read from the kernel's table, without a connection the server would
// have to refuse).
bool Listens(std::uint16_t port)
{
    for (const plat::TcpTableEntry& e : plat::ReadTcpTable())
        if (e.state == plat::kTcpListen && e.local.port == port) return true;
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
    // The sandbox has no seat: the display's operator is the caller's account, and the display an Xvfb. Its
    // gateway emulator runs as the caller too.
    plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
    const char* key = kVuqRegistryKey;
    if (!registry.WriteString(key, "TrayAccounts", std::to_string(::getuid())).Ok() ||
        !registry.WriteString(key, "GatewayAccounts", std::to_string(::getuid())).Ok() ||
        !registry.WriteString(key, "ShellPrograms", "Xvfb").Ok() ||
        (::getuid() != 0 && !registry.WriteDword(key, "ServiceAccount", ::getuid()).Ok())) {
        why = "cannot write the registry of the sandbox";
        return false;
    }
    return true;
}

bool SuiteSandbox::Sign(std::string& why) { return SignWithBuildKey(programFolder, why); }

bool SuiteSandbox::Start(Program& p, const std::vector<std::string>& argv, std::vector<std::string> environment,
                         const std::string& input, std::string& why)
{
    plat::SpawnOptions options;
    options.outputPath = root / (p.name + ".out");
    options.inputPath = input;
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

int SuiteSandbox::WaitForExit(Program& p, int timeoutMs)
{
    int status = -1;
    if (p.pid <= 0 || !WaitUntil([&] { return ::waitpid(p.pid, &status, WNOHANG) == p.pid; }, timeoutMs)) return -1;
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
    if (!Start(tray, {programFolder + "/vuqtray"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display}, {}, why))
        return false;
    if (WaitUntil([] { return Listens(kFirstTrayPort); }, kListenWaitMs)) return true;
    why = "the tray does not listen on its first port\n" + TrayLog() + Output(tray);
    return false;
}

bool SuiteSandbox::StartService(std::string& why)
{
    return Start(service, {programFolder + "/vuq", "foreground"}, {}, {}, why);
}

bool SuiteSandbox::StartGateway(const std::string& parameters, const std::vector<std::string>& options,
                                std::string& why)
{
    std::error_code ec;
    std::filesystem::create_directories(gatewayFolder, ec);
    if (!ec) std::filesystem::permissions(gatewayFolder, std::filesystem::perms::owner_all, ec);
    const std::string control = gatewayFolder + "/control";
    if (ec || ::mkfifo(control.c_str(), 0600) != 0) {
        why = "cannot make the gateway's control FIFO " + control;
        return false;
    }
    TempDir::WriteFile(root / "params", parameters);
    std::vector<std::string> argv = {std::string(VUQ_BINARY_DIR) + "/tools/vuq-gateway",
                                     "--address",
                                     "127.0.0.1",
                                     "--params",
                                     root / "params",
                                     "--discovery",
                                     "answer",
                                     "--capture",
                                     gatewayFolder,
                                     "--control",
                                     control};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!Start(gateway, argv, {}, {}, why)) return false;
    if (WaitUntil(
            [&] { return Output(gateway).find("vuq-gateway listening on 127.0.0.1:17476") != std::string::npos; }))
        return true;
    why = "the gateway emulator did not start: " + Output(gateway);
    return false;
}

bool SuiteSandbox::GatewayCommand(const std::string& command)
{
    const std::size_t before = Output(gateway).size();
    const int fd = ::open((gatewayFolder + "/control").c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const std::string line = command + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return written &&
           WaitUntil([&] { return Output(gateway).find("control: " + command + " done", before) != std::string::npos; },
                     10000);
}

bool SuiteSandbox::WaitInvokeServer(std::string& why)
{
    if (WaitUntil([] { return Listens(kInvokePort); }, kListenWaitMs)) return true;
    why = "the invoke server does not listen\n" + Output(service);
    return false;
}

std::string SuiteSandbox::ServiceLog() const { return ServiceLogText(programFolder, "SV"); }
std::string SuiteSandbox::TrayLog() const { return ServiceLogText(programFolder, "TR"); }
