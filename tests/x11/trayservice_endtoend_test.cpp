// The keyed tray session with the real programs: the service vuq and the tray vuqtray, both installed in
// the program folder of a sandbox machine root and started as processes, in a network namespace of the
// test's own (so the tray has the fixed ports to itself) with an Xvfb display and a notification area host.
// The program folder is signed with the build's development manifest key; the tray accepts only the test's
// own account, and the service links only to the installed tray program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ProcessSpawner.h"
#include "platform/Registry.h"
#include "platform/TcpTable.h"
#include "service/MainController.h"
#include "support/ManifestSandbox.h"
#include "support/NetNamespace.h"
#include "support/Pump.h"
#include "support/ServiceLog.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"
#include "support/XvfbSession.h"

namespace {

constexpr std::uint16_t kFirstTrayPort = 8089;
// The logs are written every 10 s; a start-up with a tray search takes a few more.
constexpr int kLogWaitMs = 90000;

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Where each of the parts is found in the text, one after the other; npos for the first one missing.
std::size_t InOrder(const std::string& text, const std::vector<std::string>& parts, std::size_t from = 0)
{
    for (const std::string& part : parts) {
        from = text.find(part, from);
        if (from == std::string::npos) return from;
        from += part.size();
    }
    return from;
}

class TrayServiceEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The namespace first: it must be made while the test program has a single thread. The display is
        // started inside it, so its programs, the tray and the service share that network alone.
        networkReady_ = EnterPrivateNetwork(networkWhy_);
        if (!networkReady_) return;
        // The icon docks by the X11 protocol, not through a desktop bus of the machine's.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        display_ = new XvfbSession(1024, 768, true);
    }
    static void TearDownTestSuite()
    {
        delete display_;
        display_ = nullptr;
    }

    void SetUp() override
    {
        if (!networkReady_) VUQ_SKIP_OR_FAIL("needs a private network namespace: " + networkWhy_);
        if (!display_->Ready()) VUQ_SKIP_OR_FAIL("needs an X display with a notification area: " + display_->Why());
        std::filesystem::create_directories(root / "prog");
        std::filesystem::permissions(root.Path(), std::filesystem::perms(0755));
        std::filesystem::copy_file(std::string(VUQ_BINARY_DIR) + "/service/vuq", service);
        std::filesystem::copy_file(std::string(VUQ_TRAY_PROGRAM_DIR) + "/vuqtray", tray);
        for (const char* icon : {"Tz.ICO", "Vuq-4.ICO", "Vuq-Go.ico"})
            std::filesystem::copy_file(std::string(VUQ_TRAY_PROGRAM_DIR) + "/" + icon, root / ("prog/" + std::string(icon)));
        std::string why;
        if (!SignWithBuildKey(root / "prog", why)) VUQ_SKIP_OR_FAIL(why);

        // The service's tray is the installed one; the tray's service runs as this test does.
        plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
        ASSERT_TRUE(registry.WriteString(ZMainController::kRegistryKey, "TrayProgram", tray).Ok());
        ASSERT_TRUE(registry.WriteDword(ZMainController::kRegistryKey, "ServiceAccount", ::getuid()).Ok());
    }
    void TearDown() override
    {
        for (Program* p : {&servicePid, &trayPid}) {
            const int status = Stop(*p);
            if (p->ending) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << p->name << " ended with status " << status << SanitizerReport(p->name);
        }
    }

    struct Program {
        std::string name;
        pid_t pid = -1;
        bool ending = false;  // whether its end is checked: a clean exit on SIGTERM
    };

    // The program under the sandbox root; a sanitizer's report goes to a file beside the logs.
    void Start(Program& p, const std::vector<std::string>& argv, std::vector<std::string> environment = {})
    {
        plat::SpawnOptions options;
        options.hidden = true;
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        environment.push_back("VUQ_ROOT=" + root.Path());
        environment.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":log_path=" +
                              root / ("sanitizer-" + p.name));
        options.environment = environment;
        const plat::SpawnResult started = plat::PosixSpawner().Spawn(argv, options);
        ASSERT_TRUE(started.Ok()) << started.message;
        p.pid = started.pid;
        p.ending = true;
    }
    // SIGTERM, then its exit status (-1 when it was not running).
    static int Stop(Program& p)
    {
        if (p.pid <= 0) return -1;
        ::kill(p.pid, SIGTERM);
        int status = -1;
        ::waitpid(p.pid, &status, 0);
        p.pid = -1;
        return status;
    }
    std::string SanitizerReport(const std::string& name)
    {
        std::string report;
        for (const auto& e : std::filesystem::directory_iterator(root.Path()))
            if (e.path().filename().string().rfind("sanitizer-" + name, 0) == 0)
                report += "\n" + TempDir::ReadFile(e.path().string());
        return report;
    }

    void StartTray()
    {
        Start(trayPid, {tray}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_->Display()});
    }
    void StartService() { Start(servicePid, {service, "foreground"}); }
    // Whether the tray's server listens on its first port (read from the kernel's table, without a
    // connection the tray would have to refuse).
    static bool TrayListens()
    {
        for (const plat::TcpTableEntry& e : plat::ReadTcpTable())
            if (e.state == plat::kTcpListen && e.local.port == kFirstTrayPort) return true;
        return false;
    }

    std::string ServiceLog() { return ServiceLogText(root / "prog", "SV"); }
    std::string TrayLog() { return ServiceLogText(root / "prog", "TR"); }
    bool Eventually(const std::function<bool()>& condition) { return WaitUntil(condition, kLogWaitMs); }
    // The tray's side of one keyed session: a valid HASH REQUEST answered with its key, then the session
    // key taken and its receipt sent, found in that order from the given place; npos when it is not.
    static std::size_t TrayKeyed(const std::string& log, std::size_t from = 0)
    {
        return InOrder(log, {"Rx 0001 HASH REQUEST", "Tx 0002 HASH RESPONSE", "Rx 0003 KEY REQUEST", "Tx 0004 KEY RESPONSE"}, from);
    }

    static inline bool networkReady_ = false;
    static inline std::string networkWhy_;
    static inline XvfbSession* display_ = nullptr;
    TempDir root;
    const std::string service = root / "prog/vuq";
    const std::string tray = root / "prog/vuqtray";
    Program servicePid{"vuq"}, trayPid{"vuqtray"};
};

TEST_F(TrayServiceEndToEnd, TheServiceFindsTheInstalledTrayAndKeysTheSession)
{
    StartTray();
    ASSERT_TRUE(WaitUntil(TrayListens, 30000)) << TrayLog() << SanitizerReport("vuqtray");
    StartService();

    ASSERT_TRUE(Eventually([&] { return ServiceLog().find("Tray session keyed on port 8089") != std::string::npos; }))
        << ServiceLog();
    const std::string log = ServiceLog();
    EXPECT_NE(log.find("Manifest verified for " + root / "prog/"), std::string::npos);
    // The tray program was found among the processes, its listener checked, then HASH and KEY exchanged.
    EXPECT_NE(InOrder(log, {"Connected to Vuq Tray App at 127.0.0.1 8089", "Changing State from WaitTrayConnect to SendHash",
                            "Changing State from WaitHash to SendTrayKey", "Changing State from WaitTrayKey to FindKwb"}),
              std::string::npos)
        << log;
    ASSERT_TRUE(Eventually([&] { return TrayKeyed(TrayLog()) != std::string::npos; })) << TrayLog();
}

TEST_F(TrayServiceEndToEnd, AServiceRestartKeysANewSession)
{
    StartTray();
    ASSERT_TRUE(WaitUntil(TrayListens, 30000)) << TrayLog() << SanitizerReport("vuqtray");
    StartService();
    ASSERT_TRUE(Eventually([&] { return TrayKeyed(TrayLog()) != std::string::npos; })) << TrayLog();
    const int status = Stop(servicePid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << SanitizerReport("vuq");

    // The tray serves the next connection of the service: a new HASH and a new KEY on it.
    StartService();
    ASSERT_TRUE(Eventually([&] { return TrayKeyed(TrayLog(), TrayKeyed(TrayLog())) != std::string::npos; }))
        << TrayLog();
    ASSERT_TRUE(Eventually([&] { return Count(ServiceLog(), "Tray session keyed on port 8089") == 2; }))
        << ServiceLog();
}

}  // namespace
