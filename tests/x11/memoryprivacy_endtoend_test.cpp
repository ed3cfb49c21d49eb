// Card data in the memory of the real programs, the service vuq and the tray vuqtray, as another program of
// the operator's account would look for it (a POS program, say): the tray runs as the operator (a second
// account), a transaction's input form holds a swipe, and a process of the operator's account reads the
// tray's and the service's /proc/PID/mem. Root finds the card there; the operator's process cannot open
// either. A fatal signal leaves no core file of either program, even with the core limit raised from
// outside. The tray stays dumpable only for a service of its own account.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/VuqContract.h"
#include "platform/Registry.h"
#include "platform/TcpTable.h"
#include "support/FormFocus.h"
#include "support/KeyWindow.h"
#include "support/Pump.h"
#include "support/SkipOrFail.h"
#include "support/SuiteEndToEnd.h"
#include "support/XKeyTyper.h"

// Last: Xlib's names would clash with the toolkit's.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kOperator = 65534;
const std::string kPan = "4111111111111111";
const std::string kSwipe = ";" + kPan + "=25121010000012345?";
const std::string kParameters = "SERIALNUMBER=4711\nLOGENABLED=1\nLOGLEVEL=3\nLOGDAYS=5\n";

const std::string kHelper = std::string(VUQ_TEST_HELPER_DIR) + "/platform_child";

bool ListensAs(std::uint16_t port, std::uint32_t uid)
{
    for (const plat::TcpTableEntry& e : plat::ReadTcpTable())
        if (e.state == plat::kTcpListen && e.local.port == port && e.uid == uid) return true;
    return false;
}

// The line of /proc/PID/limits that starts with the name, its blanks folded ("Max core file size 0 0 bytes").
std::string LimitLine(pid_t pid, const std::string& name)
{
    const std::string text = TempDir::ReadFile("/proc/" + std::to_string(pid) + "/limits");
    const std::size_t at = text.find(name);
    if (at == std::string::npos) return {};
    std::string line;
    for (std::size_t i = at; i < text.size() && text[i] != '\n'; ++i)
        if (text[i] != ' ' || (!line.empty() && line.back() != ' ')) line += text[i];
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// The core pattern names a plain file in the crashing program's folder ("core"), no pipe, path or field.
bool PlainCorePattern()
{
    std::string pattern = TempDir::ReadFile("/proc/sys/kernel/core_pattern");
    while (!pattern.empty() && pattern.back() == '\n') pattern.pop_back();
    return !pattern.empty() && pattern.find_first_of("|/%") == std::string::npos;
}

// The files of the folder whose names start with "core".
std::vector<std::string> CoreFilesIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("core", 0) == 0) found.push_back(entry.path().string());
    return found;
}

class MemoryPrivacyEndToEnd : public SuiteEndToEnd {
protected:
    void SetUp() override
    {
        SuiteEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root's rights to run the tray as a second account");
    }

    // What platform_child memory printed for the process, read as the account (root: as the test itself).
    std::string MemoryAs(std::uint32_t account, pid_t pid)
    {
        std::vector<std::string> argv = {kHelper, "memory", std::to_string(pid), kPan};
        if (account != 0) argv.insert(argv.begin(), {kHelper, "as", std::to_string(account)});
        Program& reader = helpers.emplace_back(Program{"memory-" + std::to_string(helpers.size())});
        Start(reader, argv);
        EXPECT_EQ(WaitForExit(reader, 120000), 0) << Output(reader);
        std::string out = Output(reader);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // The process, started in the folder (so that a core file would be written there), its core limit
    // raised from outside as far as this test may (unlimited; where the test lacks root's rights over the
    // machine, the soft limit to the hard one), and sent SIGABRT: whether its end wrote a core.
    static bool DumpedCore(Program& p, const std::string& folder)
    {
        rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
        if (::prlimit(p.pid, RLIMIT_CORE, &limit, nullptr) != 0) {
            EXPECT_EQ(::prlimit(p.pid, RLIMIT_CORE, nullptr, &limit), 0) << std::strerror(errno);
            limit.rlim_cur = limit.rlim_max;
            EXPECT_EQ(::prlimit(p.pid, RLIMIT_CORE, &limit, nullptr), 0) << std::strerror(errno);
        }
        ::kill(p.pid, SIGABRT);
        const int status = WaitForExit(p, 60000);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << p.name << " status " << status;
        return WCOREDUMP(status) || !CoreFilesIn(folder).empty();
    }

    // The helper programs the test starts (a deque: the sandbox keeps their addresses).
    std::deque<Program> helpers;
};

TEST_F(MemoryPrivacyEndToEnd, AnotherProgramOfTheOperatorReadsNoCardFromTheTraysOrTheServicesMemory)
{
    // The operator is a second account, whose tray the service links to.
    plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
    ASSERT_TRUE(registry.WriteString(kVuqRegistryKey, "TrayAccounts", std::to_string(kOperator)).Ok());
    StartGateway(kParameters);
    Start(tray, {kHelper, "as", std::to_string(kOperator), programFolder + "/vuqtray"},
          {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + Display()});
    ASSERT_TRUE(Eventually([&] { return ListensAs(8089, kOperator); })) << Output(tray);
    StartService();
    WaitInvokeServer();
    ASSERT_TRUE(Eventually([&] { return ServiceLog().find("to Ready \"") != std::string::npos; })) << ServiceLog();

    XKeyTyper typer;
    ASSERT_TRUE(typer.Ready());
    KeyWindow pos(40, 40, 240, 160, 0x305080);
    pos.Focus();
    ASSERT_EQ(Invoke(static_cast<std::int32_t>(pos.Id())), 0);
    // The input form takes the focus from the POS window (after the backdrop behind it); the swipe is typed
    // into it, not yet entered.
    ::Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const bool formShown = Eventually([&] { return FormWithFocus(x, {pos.Id(), pos.EntryId()}) != 0; });
    XCloseDisplay(x);
    ASSERT_TRUE(formShown) << ServiceLog();
    typer.Type(kSwipe);
    typer.Sync();

    // Root finds the card in the tray (where the form holds it); the operator's other program can open
    // the memory of neither program: both are not dumpable, their entries root's.
    ASSERT_TRUE(Eventually([&] { return MemoryAs(0, tray.pid) != "copies 0"; })) << TrayLog();
    EXPECT_NE(MemoryAs(0, tray.pid).rfind("copies ", 0), std::string::npos);
    EXPECT_EQ(MemoryAs(kOperator, tray.pid), "refused " + std::to_string(EACCES));
    EXPECT_EQ(MemoryAs(kOperator, service.pid), "refused " + std::to_string(EACCES));
    struct stat mem {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(tray.pid) + "/mem").c_str(), &mem), 0);
    EXPECT_EQ(mem.st_uid, 0u);
    // The service never leaves a core file, whatever limit it was started with.
    EXPECT_EQ(LimitLine(service.pid, "Max core file size"), "Max core file size 0 0 bytes");

    typer.Return();
    EXPECT_TRUE(Eventually([&] { return pos.Strokes().find("-Return") != std::string::npos; }))
        << ServiceLog() << TrayLog();
}

// Where the service runs as the operator's own account (the sandbox of a user other than root), the tray
// stays dumpable: that service reads the tray's /proc entries to check it, which it could not otherwise.
TEST_F(MemoryPrivacyEndToEnd, TheTrayStaysDumpableOnlyForAServiceOfItsOwnAccount)
{
    struct stat mem {};
    for (const bool sameAccount : {false, true}) {
        SCOPED_TRACE(sameAccount);
        plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
        ASSERT_TRUE(registry.WriteDword(kVuqRegistryKey, "ServiceAccount", sameAccount ? kOperator : 0).Ok());
        Start(tray, {kHelper, "as", std::to_string(kOperator), programFolder + "/vuqtray"},
              {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + Display()});
        ASSERT_TRUE(Eventually([&] { return ListensAs(8089, kOperator); })) << Output(tray);
        ASSERT_EQ(::stat(("/proc/" + std::to_string(tray.pid) + "/mem").c_str(), &mem), 0);
        EXPECT_EQ(mem.st_uid, sameAccount ? kOperator : 0u);
        StopCleanly(tray);
    }
}

// A program that ends on a fatal signal would write its memory to a core file in its folder (the machine's
// pattern, where it is a plain name): neither the service nor the tray does, even with the core limit raised
// from outside after its start (the tray is not dumpable; the service also keeps its hard limit at 0); a
// program of the same account that is dumpable does.
TEST_F(MemoryPrivacyEndToEnd, AFatalSignalLeavesNoCoreFileOfTheServiceOrTheTray)
{
    if (!PlainCorePattern()) VUQ_SKIP_OR_FAIL("the machine's core pattern is no plain file name");
    TempDir sleeping, serviceFolder, trayFolder;
    Program& sleeper = helpers.emplace_back(Program{"sleep"});
    Start(sleeper, {"/usr/bin/env", "-C", sleeping.Path(), "/bin/sleep", "600"});
    ASSERT_TRUE(WaitUntil([&] { return LimitLine(sleeper.pid, "Max core file size").size() > 0; }, 10000));
    if (!DumpedCore(sleeper, sleeping.Path())) VUQ_SKIP_OR_FAIL("this machine writes no core file in a folder");

    Start(service, {"/usr/bin/env", "-C", serviceFolder.Path(), programFolder + "/vuq", "foreground"});
    Start(tray, {"/usr/bin/env", "-C", trayFolder.Path(), programFolder + "/vuqtray"},
          {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + Display()});
    ASSERT_TRUE(Eventually([&] { return ListensAs(8089, 0); })) << Output(tray);
    ASSERT_TRUE(Eventually([&] { return ServiceLog().find("Changing State from") != std::string::npos; }))
        << Output(service);
    EXPECT_EQ(LimitLine(service.pid, "Max core file size"), "Max core file size 0 0 bytes");
    EXPECT_FALSE(DumpedCore(service, serviceFolder.Path()));
    EXPECT_FALSE(DumpedCore(tray, trayFolder.Path()));
    EXPECT_EQ(CoreFilesIn(serviceFolder.Path()), std::vector<std::string>{});
    EXPECT_EQ(CoreFilesIn(trayFolder.Path()), std::vector<std::string>{});
}

}  // namespace
