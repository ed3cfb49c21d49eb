#include "SuiteEndToEnd.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "XvfbSession.h"
#include "platform/ProcessSpawner.h"
#include "platform/Registry.h"
#include "platform/TcpTable.h"
#include "service/MainController.h"
#include "support/ManifestSandbox.h"
#include "support/NetNamespace.h"
#include "support/Pump.h"
#include "support/ServiceLog.h"
#include "support/SkipOrFail.h"

namespace {

// The logs are written every 10 s; a start-up with a tray search takes a few more.
constexpr int kLogWaitMs = 90000;
constexpr std::uint16_t kFirstTrayPort = 8089;
constexpr std::uint16_t kInvokePort = 9187;

// Whether a server listens on the port (read from the kernel's table, without a connection the server would
// have to refuse).
bool Listens(std::uint16_t port)
{
    for (const plat::TcpTableEntry& e : plat::ReadTcpTable())
        if (e.state == plat::kTcpListen && e.local.port == port) return true;
    return false;
}

}  // namespace

void SuiteEndToEnd::SetUpTestSuite()
{
    // The namespace first: it must be made while the test program has a single thread. The display is
    // started inside it, so its programs, the tray and the service share that network alone.
    networkReady_ = EnterPrivateNetwork(networkWhy_);
    if (!networkReady_) return;
    // The icon docks by the X11 protocol, not through a desktop bus of the machine's.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    display_ = new XvfbSession(1024, 768, true);
}

void SuiteEndToEnd::TearDownTestSuite()
{
    delete display_;
    display_ = nullptr;
}

void SuiteEndToEnd::SetUp()
{
    if (!networkReady_) VUQ_SKIP_OR_FAIL("needs a private network namespace: " + networkWhy_);
    if (!display_->Ready()) VUQ_SKIP_OR_FAIL("needs an X display with a notification area: " + display_->Why());
    std::filesystem::create_directories(programFolder);
    std::filesystem::permissions(root.Path(), std::filesystem::perms(0755));
    std::filesystem::copy_file(std::string(VUQ_BINARY_DIR) + "/service/vuq", programFolder + "/vuq");
    for (const char* file : {"vuqtray", "Tz.ICO", "Vuq-4.ICO", "Vuq-Go.ico"})
        std::filesystem::copy_file(std::string(VUQ_TRAY_PROGRAM_DIR) + "/" + file, programFolder + "/" + file);
    std::string why;
    if (!SignWithBuildKey(programFolder, why)) VUQ_SKIP_OR_FAIL(why);
    if (::getuid() != 0) {
        plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
        ASSERT_TRUE(registry.WriteDword(ZMainController::kRegistryKey, "ServiceAccount", ::getuid()).Ok());
    }
}

void SuiteEndToEnd::TearDown()
{
    for (auto p = started_.rbegin(); p != started_.rend(); ++p)
        if ((*p)->pid > 0) StopCleanly(**p);
}

void SuiteEndToEnd::Start(Program& p, const std::vector<std::string>& argv, std::vector<std::string> environment,
                          const std::string& input)
{
    plat::SpawnOptions options;
    options.outputPath = root / (p.name + ".out");
    options.inputPath = input;
    environment.push_back("VUQ_ROOT=" + root.Path());
    options.environment = environment;
    const plat::SpawnResult started = plat::PosixSpawner().Spawn(argv, options);
    ASSERT_TRUE(started.Ok()) << started.message;
    p.pid = started.pid;
    if (std::find(started_.begin(), started_.end(), &p) == started_.end()) started_.push_back(&p);
}

int SuiteEndToEnd::Stop(Program& p)
{
    if (p.pid <= 0) return -1;
    ::kill(p.pid, SIGTERM);
    int status = -1;
    ::waitpid(p.pid, &status, 0);
    p.pid = -1;
    return status;
}

int SuiteEndToEnd::WaitForExit(Program& p, int timeoutMs)
{
    int status = -1;
    if (p.pid <= 0 || !WaitUntil([&] { return ::waitpid(p.pid, &status, WNOHANG) == p.pid; }, timeoutMs)) return -1;
    p.pid = -1;
    return status;
}

void SuiteEndToEnd::StopCleanly(Program& p)
{
    const int status = Stop(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << p.name << " ended with status " << status << "\n" << Output(p);
}

std::string SuiteEndToEnd::Output(const Program& p)
{
    const std::string file = root / (p.name + ".out");
    return std::filesystem::exists(file) ? TempDir::ReadFile(file) : std::string();
}

void SuiteEndToEnd::StartTray()
{
    Start(tray, {programFolder + "/vuqtray"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_->Display()});
    ASSERT_TRUE(WaitUntil([] { return Listens(kFirstTrayPort); }, kLogWaitMs)) << TrayLog() << Output(tray);
}

void SuiteEndToEnd::StartService() { Start(service, {programFolder + "/vuq", "foreground"}); }

void SuiteEndToEnd::StartGateway(const std::string& parameters, const std::vector<std::string>& options)
{
    std::filesystem::create_directories(gatewayFolder);
    std::filesystem::permissions(gatewayFolder, std::filesystem::perms::owner_all);
    const std::string control = gatewayFolder + "/control";
    ASSERT_EQ(::mkfifo(control.c_str(), 0600), 0) << control;
    TempDir::WriteFile(root / "params", parameters);
    std::vector<std::string> argv = {std::string(VUQ_BINARY_DIR) + "/tools/vuq-gateway", "--address", "127.0.0.1",
                                     "--params", root / "params", "--discovery", "answer", "--capture", gatewayFolder,
                                     "--control", control};
    argv.insert(argv.end(), options.begin(), options.end());
    Start(gateway, argv);
    ASSERT_TRUE(WaitUntil([&] { return Output(gateway).find("vuq-gateway listening on 127.0.0.1:17476") != std::string::npos; }))
        << Output(gateway);
}

bool SuiteEndToEnd::GatewayCommand(const std::string& command)
{
    const std::size_t before = Output(gateway).size();
    const int fd = ::open((gatewayFolder + "/control").c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const std::string line = command + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return written && WaitUntil([&] {
        return Output(gateway).find("control: " + command + " done", before) != std::string::npos;
    }, 10000);
}

void SuiteEndToEnd::WaitInvokeServer()
{
    ASSERT_TRUE(WaitUntil([] { return Listens(kInvokePort); }, kLogWaitMs)) << Output(service);
}

std::int32_t SuiteEndToEnd::Invoke(std::int32_t window)
{
    using InvokeFn = std::int32_t (*)(std::int32_t);
    // Loaded once and kept, as a POS program keeps it.
    static void* library = ::dlopen((std::string(VUQ_BINARY_DIR) + "/lib/libVuqRun64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        ADD_FAILURE() << ::dlerror();
        return -1;
    }
    const auto invoke = reinterpret_cast<InvokeFn>(::dlsym(library, "Invoke"));
    if (!invoke) {
        ADD_FAILURE() << "no Invoke in the library";
        return -1;
    }
    return invoke(window);
}

std::string SuiteEndToEnd::ServiceLog() { return ServiceLogText(programFolder, "SV"); }
std::string SuiteEndToEnd::TrayLog() { return ServiceLogText(programFolder, "TR"); }

bool SuiteEndToEnd::Eventually(const std::function<bool()>& condition) { return WaitUntil(condition, kLogWaitMs); }
