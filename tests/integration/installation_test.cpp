// The installation as a workstation gets it: `cmake --install` of this build into a temporary machine root
// lays out the program folder, the service's systemd unit, the tray's autostart entry and the readers'
// device rules; the unit passes systemd's own check; CPack builds the Debian package with the same
// contents; and the installed service runs from the temporary root under the emulated service manager
// (inside a network namespace of the test's own), where the installed launcher, finding the installation
// through the registry step, reaches it through the installed library.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/EventLog.h"
#include "platform/ProcessSpawner.h"
#include "platform/Registry.h"
#include "support/FindProgram.h"
#include "support/JournalListener.h"
#include "support/NetNamespace.h"
#include "support/Pump.h"
#include "support/ServiceLog.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string kBuild = VUQ_BINARY_DIR;
const char kUnit[] = "lib/systemd/system/frmVuqService.service";
const char kService[] = "frmVuqService";

// Runs the program to its end; its exit code, with its output and, on a failure to run, the reason.
int RunProgram(const std::vector<std::string>& argv, std::string& output, int timeoutMs = 120000)
{
    std::string why;
    const int exit = plat::RunAndCollect(argv, output, timeoutMs, why);
    if (exit < 0) output += why;
    return exit;
}

bool Executable(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111;
}

// The files the installation lays out below the machine root, and whether each is a program.
struct Installed {
    const char* path;
    bool executable;
};
const Installed kLayout[] = {
    {"opt/vuq/vuq", true},
    {"opt/vuq/vuqtray", true},
    {"opt/vuq/VuqLaunch", true},
    {"opt/vuq/vuqsetup", true},
    {"opt/vuq/vuqregistry", true},
    {"opt/vuq/Utils/Nullsweep", true},
    {"opt/vuq/libVuqRun64.so", false},
    {"opt/vuq/libVuqRun.so", false},
    {"opt/vuq/Tz.ICO", false},
    {"opt/vuq/Vuq-4.ICO", false},
    {"opt/vuq/Vuq-Go.ico", false},
    {"lib/systemd/system/frmVuqService.service", false},
    {"usr/lib/systemd/user/vuqtray.service", false},
    {"usr/lib/systemd/user/vuqtray-update.path", false},
    {"usr/lib/systemd/user/vuqtray-update.service", false},
    {"etc/xdg/autostart/vuqtray.desktop", false},
    {"usr/libexec/vuq/vuqtray-session", true},
    {"lib/udev/rules.d/71-vuq-readers.rules", false},
    {"usr/share/doc/vuq/copyright", false},
    {"usr/share/doc/vuq/changelog.gz", false},
    {"usr/share/man/man8/vuq.8.gz", false},
    {"usr/share/man/man8/vuqregistry.8.gz", false},
    {"usr/share/metainfo/vuq.metainfo.xml", false},
};

class Installation : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        networkReady_ = EnterPrivateNetwork(networkWhy_);
        root_ = new TempDir;
        installed_ = RunProgram({VUQ_CMAKE_COMMAND, "--install", kBuild, "--prefix", root_->Path()}, installOutput_) ==
                     0;
    }
    static void TearDownTestSuite()
    {
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(installed_) << installOutput_; }

    static std::string Root() { return root_->Path(); }

    static inline TempDir* root_ = nullptr;
    static inline bool installed_ = false;
    static inline std::string installOutput_;
    static inline bool networkReady_ = false;
    static inline std::string networkWhy_;
};

TEST_F(Installation, LaysOutTheProgramFolderAndTheSystemsFiles)
{
    for (const Installed& file : kLayout) {
        SCOPED_TRACE(file.path);
        const std::string path = Root() + "/" + file.path;
        ASSERT_TRUE(fs::is_regular_file(path));
        if (file.executable) {
            EXPECT_TRUE(Executable(path));
        }
    }
    // The launcher's settings are the workstation's, written where they are missing (by the package's
    // postinst, or by the launcher itself).
    EXPECT_FALSE(fs::exists(fs::symlink_status(Root() + "/opt/vuq/VuqLaunch.ini")));
    const std::string unit = TempDir::ReadFile(Root() + "/" + kUnit);
    for (const char* line : {"Type=notify\n", "NotifyAccess=main\n", "ExecStart=/opt/vuq/vuq\n", "LimitCORE=0\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    const std::string autostart = TempDir::ReadFile(Root() + "/etc/xdg/autostart/vuqtray.desktop");
    // It starts the tray through its user unit where the session has a user manager, and is skipped once
    // the package is removed.
    for (const char* line : {"\nExec=/usr/libexec/vuq/vuqtray-session\n", "\nTryExec=/opt/vuq/vuqtray\n"})
        EXPECT_NE(autostart.find(line), std::string::npos) << line;
    const std::string tray = TempDir::ReadFile(Root() + "/usr/lib/systemd/user/vuqtray.service");
    for (const char* line :
         {"\nExecStart=/opt/vuq/vuqtray\n", "\nRestart=always\n", "\nWantedBy=graphical-session.target\n"})
        EXPECT_NE(tray.find(line), std::string::npos) << line;
    const std::string rules = TempDir::ReadFile(Root() + "/lib/udev/rules.d/71-vuq-readers.rules");
    EXPECT_NE(rules.find("ATTRS{idVendor}==\"04c5\", ATTRS{idProduct}==\"1307\""), std::string::npos);
}

TEST_F(Installation, TheUnitsPassSystemdsCheck)
{
    const std::string analyze = FindProgram("systemd-analyze");
    if (analyze.empty()) VUQ_SKIP_OR_FAIL("systemd-analyze is not installed");
    // The units as installed, with their program folder moved below the test's root so that the check
    // finds the programs they start: the service's of the system manager, the tray's of a user manager
    // (which needs a runtime folder).
    struct Units {
        const char* folder;
        std::vector<std::string> names;
        bool user;
    };
    const Units sets[] = {
        {"lib/systemd/system", {"frmVuqService.service"}, false},
        {"usr/lib/systemd/user", {"vuqtray.service", "vuqtray-update.path", "vuqtray-update.service"}, true},
    };
    const std::string folder = "/opt/vuq";
    for (const Units& set : sets) {
        SCOPED_TRACE(set.folder);
        TempDir check;
        std::vector<std::string> argv = {"/usr/bin/env", "XDG_RUNTIME_DIR=" + check.Path(), analyze};
        if (set.user) argv.push_back("--user");
        argv.insert(argv.end(), {"verify", "--man=no"});
        for (const std::string& name : set.names) {
            std::string unit = TempDir::ReadFile(Root() + "/" + set.folder + "/" + name);
            ASSERT_FALSE(unit.empty()) << name;
            for (std::size_t at = 0; (at = unit.find(folder, at)) != std::string::npos;
                 at += Root().size() + folder.size())
                unit.insert(at, Root());
            TempDir::WriteFile(check / name, unit);
            argv.push_back(check / name);
        }
        std::string output;
        EXPECT_EQ(RunProgram(argv, output), 0) << output;
        EXPECT_EQ(output, "");
    }
}

TEST_F(Installation, CPackBuildsTheDebianPackage)
{
    const std::string dpkgDeb = FindProgram("dpkg-deb");
    if (dpkgDeb.empty()) VUQ_SKIP_OR_FAIL("dpkg-deb is not installed");
    TempDir out;
    std::string output;
    ASSERT_EQ(RunProgram({VUQ_CPACK_COMMAND, "-G", "DEB", "-B", out.Path(), "--config", kBuild + "/CPackConfig.cmake"},
                         output, 300000),
              0)
        << output;
    // The package and its companion with the programs' debug information.
    std::string package, debugPackage;
    for (const auto& e : fs::directory_iterator(out.Path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("vuq_", 0) == 0 && e.path().extension() == ".deb") package = e.path().string();
        if (name.rfind("vuq-dbgsym_", 0) == 0 && e.path().extension() == ".deb") debugPackage = e.path().string();
    }
    ASSERT_FALSE(package.empty()) << output;
    ASSERT_FALSE(debugPackage.empty()) << output;

    std::string contents;
    ASSERT_EQ(RunProgram({dpkgDeb, "--contents", package}, contents), 0) << contents;
    for (const Installed& file : kLayout)
        EXPECT_NE(contents.find(std::string(" ./") + file.path + "\n"), std::string::npos) << file.path;
    EXPECT_EQ(contents.find("./usr/lib/debug/"), std::string::npos) << contents;
    std::string debugContents;
    ASSERT_EQ(RunProgram({dpkgDeb, "--contents", debugPackage}, debugContents), 0) << debugContents;
    EXPECT_NE(debugContents.find("./usr/lib/debug/.build-id/"), std::string::npos) << debugContents;

    std::string control;
    ASSERT_EQ(RunProgram({dpkgDeb, "--field", package, "Package", "Depends"}, control), 0) << control;
    EXPECT_NE(control.find("Package: vuq\n"), std::string::npos) << control;
    for (const char* needed :
         {"systemd", "init-system-helpers (>= 1.61~)", "qt6-qpa-plugins", "libqt6widgets6", "libc6-i386"})
        EXPECT_NE(control.find(needed), std::string::npos) << needed << " in " << control;
    TempDir scripts;
    ASSERT_EQ(RunProgram({dpkgDeb, "--control", package, scripts.Path()}, output), 0) << output;
    for (const char* script : {"postinst", "prerm", "postrm"}) EXPECT_TRUE(Executable(scripts / script)) << script;
    EXPECT_EQ(TempDir::ReadFile(scripts / "conffiles"), "/etc/xdg/autostart/vuqtray.desktop\n");
    const std::string postinst = TempDir::ReadFile(scripts / "postinst");
    EXPECT_NE(postinst.find(
                  "printf '[VUQLaunch]\\r\\nWindowName=positerm\\r\\nWaitTimer=0\\r\\n' >\"/opt/vuq/VuqLaunch.ini\""),
              std::string::npos)
        << postinst;
}

// The package's maintainer scripts as dpkg runs them, with the program folder and the folders a purge
// removes in a folder of the test's own and Debian's service helpers (and udevadm) replaced by stand-ins that
// record their calls, each run in a mount namespace of its own where /run, and /sys/bus with one HID reader,
// say whether systemd and udevd run: the first installation enables the units; an upgrade after the
// administrator disabled the service only brings the helper's state up to date; the running service and
// trays are restarted on an upgrade and stopped on removal; udev re-applies the rules to the readers only,
// and nothing of systemd or udev is asked where neither runs; a removal masks nothing. The launcher's
// settings are written where none exist and kept where the workstation has its own.
TEST_F(Installation, TheMaintainerScriptsSetUpTheUnitsAsDebhelperDoes)
{
    const std::string unshare = FindProgram("unshare");
    if (unshare.empty()) VUQ_SKIP_OR_FAIL("unshare is not installed");
    TempDir folder;
    const std::string program = folder / "opt/vuq", stubs = folder / "bin", calls = folder / "calls";
    fs::create_directories(program);
    fs::create_directories(stubs);
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        std::string text = TempDir::ReadFile(kBuild + "/packaging/debian/" + script);
        ASSERT_FALSE(text.empty()) << script;
        for (const std::string& path :
             {std::string("/opt/vuq"), std::string("/etc/vuq"), std::string("/var/log/vuq")}) {
            const std::string moved = folder / path.substr(1);
            for (std::size_t at = 0; (at = text.find(path, at)) != std::string::npos; at += moved.size())
                text.replace(at, path.size(), moved);
        }
        TempDir::WriteFile(folder / script, text);
    }
    // Each stand-in records its name and arguments; was-enabled answers for the service as WAS_ENABLED says.
    const std::string record = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >>" + calls + "\n";
    for (const char* name : {"deb-systemd-helper", "deb-systemd-invoke", "systemctl", "udevadm"}) {
        std::string stub = record;
        if (std::string(name) == "deb-systemd-helper")
            stub += "case \" $* \" in *\" was-enabled frmVuqService.service \"*) exit $WAS_ENABLED ;; esac\n";
        TempDir::WriteFile(stubs + "/" + name, stub + "exit 0\n");
        fs::permissions(stubs + "/" + name, fs::perms(0755));
    }
    TempDir::WriteFile(program + "/vuqsetup", record + "exit 0\n");
    fs::permissions(program + "/vuqsetup", fs::perms(0755));

    // A machine where systemd and udevd run, with one HID reader plugged in; a chroot has neither.
    const std::string booted =
        "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system /run/udev && "
        "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('/run/udev/control')\" && "
        "mount -t tmpfs tmpfs /sys/bus && mkdir -p /sys/bus/hid/devices/0003:04C5:1307.0001 && ";
    const std::string chroot = "mount -t tmpfs tmpfs /run && ";
    const std::string setup = "vuqsetup " + program + "\n";
    const std::string udev =
        "udevadm control --reload-rules\n"
        "udevadm trigger --action=change --subsystem-match=hidraw --parent-match=/sys/bus/hid/devices/"
        "0003:04C5:1307.0001\n"
        "udevadm trigger --action=change --subsystem-match=input --property-match=VUQ_READER=wedge\n"
        "udevadm trigger --action=change --subsystem-match=tty --property-match=VUQ_READER=serial\n";
    const std::string enableTray = "deb-systemd-helper --user unmask vuqtray.service\n"
                                   "deb-systemd-helper --quiet --user was-enabled vuqtray.service\n"
                                   "deb-systemd-helper --user enable vuqtray.service\n";
    const std::string askService = "deb-systemd-helper unmask frmVuqService.service\n"
                                   "deb-systemd-helper --quiet was-enabled frmVuqService.service\n";
    const std::string restartTrays = "systemctl --global daemon-reload\n"
                                     "deb-systemd-invoke --user restart vuqtray.service\n";
    // The purge's helper calls, where the helper is installed at the path the snippet asks for.
    const bool helper = fs::exists("/usr/bin/deb-systemd-helper");

    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> arguments;
        std::string machine;
        const char* wasEnabled;
        std::string calls;
    };
    const Case cases[] = {
        {"the first installation",
         "postinst",
         {"configure"},
         booted,
         "0",
         setup + udev + enableTray + askService +
             "deb-systemd-helper enable frmVuqService.service\n"
             "systemctl --system daemon-reload\n"
             "deb-systemd-invoke start frmVuqService.service\n" +
             restartTrays},
        {"an upgrade of a disabled service",
         "postinst",
         {"configure", "4.6.0.999"},
         booted,
         "1",
         setup + udev + enableTray + askService +
             "deb-systemd-helper update-state frmVuqService.service\n"
             "systemctl --system daemon-reload\n"
             "deb-systemd-invoke restart frmVuqService.service\n" +
             restartTrays},
        {"an installation into a chroot",
         "postinst",
         {"configure"},
         chroot,
         "0",
         setup + enableTray + askService + "deb-systemd-helper enable frmVuqService.service\n"},
        {"a removal",
         "prerm",
         {"remove"},
         booted,
         "0",
         "deb-systemd-invoke --user stop vuqtray.service\n"
         "deb-systemd-invoke stop frmVuqService.service\n"},
        {"an upgrade's old prerm", "prerm", {"upgrade", "4.6.0.1001"}, booted, "0", ""},
        {"after a removal",
         "postrm",
         {"remove"},
         booted,
         "0",
         "systemctl --global daemon-reload\n"
         "systemctl --system daemon-reload\n"},
        {"a purge",
         "postrm",
         {"purge"},
         chroot,
         "0",
         helper ? "deb-systemd-helper --user purge vuqtray.service\n"
                  "deb-systemd-helper purge frmVuqService.service\n"
                : ""},
    };
    const std::string defaults = "[VUQLaunch]\r\nWindowName=positerm\r\nWaitTimer=0\r\n";
    const auto run = [&](const Case& c, std::string& output) {
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "PATH=" + stubs + ":/usr/bin:/bin",
                                         std::string("WAS_ENABLED=") + c.wasEnabled,
                                         unshare,
                                         "--mount",
                                         "--propagation",
                                         "private",
                                         "/bin/sh",
                                         "-c",
                                         c.machine + "exec /bin/sh \"$0\" \"$@\"",
                                         folder / c.script};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        return RunProgram(argv, output);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(calls);
        std::string output;
        EXPECT_EQ(run(c, output), 0) << output;
        EXPECT_EQ(TempDir::ReadFile(calls), c.calls);
        if (std::string(c.script) == "postinst") {
            EXPECT_EQ(TempDir::ReadFile(program + "/VuqLaunch.ini"), defaults);
        }
    }
    // The purge removed the program folder.
    EXPECT_FALSE(fs::exists(program));
    fs::create_directories(program);
    TempDir::WriteFile(program + "/vuqsetup", record + "exit 0\n");
    fs::permissions(program + "/vuqsetup", fs::perms(0755));
    TempDir::WriteFile(program + "/VuqLaunch.ini", "[VUQLaunch]\r\nWindowName=till\r\n");
    std::string output;
    EXPECT_EQ(run(cases[1], output), 0) << output;
    EXPECT_EQ(TempDir::ReadFile(program + "/VuqLaunch.ini"), "[VUQLaunch]\r\nWindowName=till\r\n");
}

TEST_F(Installation, TheInstalledServiceRunsUnderTheEmulatedManager)
{
    VUQ_REQUIRE_PRIVATE_NETWORK(networkReady_, networkWhy_);
    const std::string folder = Root() + "/opt/vuq";
    const std::string manager = kBuild + "/tools/svcmanager";
    std::string output;
    // The installer's registry step, as the package runs it, in the test's machine root.
    ASSERT_EQ(RunProgram({"/usr/bin/env", "VUQ_ROOT=" + Root(), folder + "/vuqsetup", folder}, output), 0) << output;
    plat::FileRegistry registry(plat::RegistryFilePath(Root()));
    std::string recorded;
    ASSERT_TRUE(registry.ReadString("HKLM\\SOFTWARE\\Tarvix Corporation\\Vuq", "Installation Path", recorded).Ok());
    EXPECT_EQ(recorded, folder);
    // The operator's shell is a program that runs nowhere: by the default names any X server or another test's
    // shell on the machine would be taken for a desktop session, and the service would go on to look for a tray.
    ASSERT_TRUE(registry.WriteString("HKLM\\SOFTWARE\\Tarvix Corporation\\Vuq", "ShellPrograms", "no-such-shell").Ok());

    ASSERT_EQ(RunProgram({manager, Root(), "register", kService, folder + "/vuq"}, output), 0) << output;
    // The machine root's journal: the test's own socket where the journal's would be.
    JournalListener journal(plat::JournalSocket(Root()));
    ASSERT_TRUE(journal.Bound());
    ASSERT_EQ(RunProgram({"/usr/bin/env", "VUQ_ROOT=" + Root(), manager, Root(), "start", kService}, output), 0)
        << output;
    const bool ready = WaitUntil([&] { return ServiceLogText(folder).find("\tReady") != std::string::npos; }, 60000);
    std::string status;
    RunProgram({manager, Root(), "status", kService}, status);
    // The installed launcher finds the installed library through the registry and reaches the service
    // (without a display, for no window).
    std::string launched;
    const int launcher = RunProgram({"/usr/bin/env", "-u", "DISPLAY", "VUQ_ROOT=" + Root(), folder + "/VuqLaunch"},
                                    launched);
    const bool invoked = WaitUntil(
        [&] { return ServiceLogText(folder).find("ReceiveInvokeRequest Invoke CC:") != std::string::npos; }, 30000);
    const int stopped = RunProgram({manager, Root(), "stop", kService}, output);
    const std::vector<JournalFields> entries = journal.Until("stopping", 10000);
    EXPECT_TRUE(ready) << ServiceLogText(folder);
    // The Manifest signed over the stripped programs opens.
    EXPECT_NE(ServiceLogText(folder).find("Manifest verified for"), std::string::npos) << ServiceLogText(folder);
    EXPECT_NE(status.find("running"), std::string::npos) << status;
    EXPECT_EQ(launcher, 0) << launched;
    EXPECT_EQ(TempDir::ReadFile(folder + "/VuqLaunch.ini"), "[VUQLaunch]\r\nWindowName=positerm\r\nWaitTimer=0\r\n");
    EXPECT_TRUE(invoked) << ServiceLogText(folder);
    EXPECT_EQ(stopped, 0) << output;

    // The service's start and its stop reached the journal, as information of the identifier Vuq with the
    // event id (the service waits for a display session here, which never begins, so it never gets ready).
    std::vector<std::string> told;
    for (const JournalFields& entry : entries) {
        EXPECT_EQ(entry.at("SYSLOG_IDENTIFIER"), "Vuq");
        EXPECT_EQ(entry.at("EVENT_ID"), "0x20000001");
        if (entry.at("PRIORITY") == "6") told.push_back(entry.at("MESSAGE"));
    }
    ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
    EXPECT_EQ(told[0], "Service frmVuqService started, build " + std::to_string(VUQ_BUILD_NUMBER));
    EXPECT_EQ(told[1].rfind("Service frmVuqService stopping in state ", 0), 0u) << told[1];
    // and not the event-log file, which is kept for machines without a journal.
    EXPECT_EQ(TempDir::ReadFile(plat::EventLogFile(plat::EventLogFolder(Root()), "Vuq")), "");
}

}  // namespace
