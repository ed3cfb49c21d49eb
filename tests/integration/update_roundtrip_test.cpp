// The self-update from end to end with the real programs as processes, in a network namespace of the test's
// own: in a sandbox machine root the emulated service manager starts the service vuq, which learns the
// update server from the gateway emulator vuq-gateway and fetches a release from the update-server emulator
// vuq-update. A release with its signed Manifest and Release.sig is handed to VuqRestart, which stops the
// service, deletes and renames the files as the restart command file says and starts the service again: the
// new build (the service program built with another build number) runs. A release that fails its check (a
// foreign signature, a file the Manifest does not list, a file it lists that is neither sent nor installed,
// a wrong CRC, a name that is not a release file name, a program forged to the listed size and CRC, an older
// release, no Release.sig, a session past a bound the registry sets) changes nothing: the received files are deleted,
// the refusal reaches the gateway as an ALERT, and the old service runs on. The test program holds the tray's port (a
// scripted tray, configured as the tray program) and is the shell the service waits for. Each case runs in a namespace
// of its own (ctest runs them side by side).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/BuildManager.h"
#include "core/Format.h"
#include "platform/EventLog.h"
#include "platform/TextEscape.h"
#include "platform/ProcessSpawner.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "service/controller/MainController.h"
#include "support/CrcForge.h"
#include "support/NetNamespace.h"
#include "support/OwnProcesses.h"
#include "support/RsaTestKeys.h"
#include "support/ScriptedTray.h"
#include "support/ServiceLog.h"
#include "support/TempDir.h"
#include "tools/ManifestSigner.h"

namespace {

namespace fs = std::filesystem;

const std::string kBinary = VUQ_BINARY_DIR;
const std::string kServiceName = "frmVuqService";
const std::string kUpdatePort = "18080";
constexpr std::uint16_t kTrayPort = 8089;
// The release's files carry a time of their own (2013-03-15 14:05:00 UTC), so the server sends them.
constexpr time_t kReleaseTime = 1363356300;
const std::string kSanitizerLog = "sanitizer";

enum class XRelease { Good, ForeignSignature, Unlisted, WrongCrc, ExtraName, ListedNotSent, Forged, Older, Unsigned };
// The release numbers of the installed folder and of the release served.
constexpr std::uint64_t kInstalledRelease = 5, kNextRelease = 6;

struct XRoundTripCase {
    const char* Label;
    XRelease Release;
    std::string Refusal;          // the reason of the alert "Update refused: ..."; empty: the release goes in
    std::string ExtraName = "";   // ExtraName: what the server calls one more file
    const char* Bound = nullptr;  // a bound of the update session set in the registry, to BoundValue
    std::uint32_t BoundValue = 0;
    bool Packaged = false;  // the package manager's database lists the installed service program
};

std::string Shown(const ::testing::TestParamInfo<XRoundTripCase>& info) { return info.param.Label; }
void PrintTo(const XRoundTripCase& c, std::ostream* os) { *os << c.Label; }

void SetTime(const std::string& path)
{
    const timespec times[2] = {{kReleaseTime, 0}, {kReleaseTime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Checks in real time, four times a second.
bool Within(int seconds, const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return condition();
}

// The dump line of a control record that carries the service's build number.
std::string BuildLine(int build) { return Format("%-25.25s\t= %4.4d", "ServiceBuild", build); }

class UpdateRoundTrip : public ::testing::TestWithParam<XRoundTripCase> {
protected:
    struct Program {
        std::string name;  // also the name of its output file
        pid_t pid = -1;
    };

    static void SetUpTestSuite()
    {
        // While the test program has a single thread.
        networkReady_ = EnterPrivateNetwork(networkWhy_);
    }

    void SetUp() override
    {
        VUQ_REQUIRE_PRIVATE_NETWORK(networkReady_, networkWhy_);
        XManifestKey key;
        std::string why;
        if (!ReadManifestKey(VUQ_MANIFEST_PRIVATE_KEY, key, why)) VUQ_SKIP_OR_FAIL(why);
        buildKey_ = key;
        if (!ReadReleaseKey(VUQ_RELEASE_PRIVATE_KEY, releaseKey_, why)) VUQ_SKIP_OR_FAIL(why);

        // The installed suite: the service and VuqRestart, with their signed Manifest.
        fs::create_directories(program);
        fs::permissions(root.Path(), fs::perms(0755));
        fs::permissions(program, fs::perms(0755));
        fs::copy_file(kBinary + "/service/vuq", program + "/vuq");
        fs::copy_file(kBinary + "/utilities/restart/VuqRestart", program + "/VuqRestart");
        ASSERT_TRUE(SignRelease(program, buildKey_, releaseKey_, {}, kInstalledRelease, why)) << why;
        installedManifest_ = TempDir::ReadFile(program + "/Manifest");
        // The machine's package database knows other packages' files (and, where the case says so, the
        // suite's), listed as the machine under the root sees them.
        const std::string dpkg = root / "var/lib/dpkg/info";
        fs::create_directories(dpkg);
        TempDir::WriteFile(dpkg + "/coreutils.list", "/.\n/usr\n/usr/bin\n/usr/bin/ls\n/usr/bin/vuq");
        if (GetParam().Packaged) TempDir::WriteFile(dpkg + "/vuq.list", "/.\n/prog\n/prog/vuq\n/prog/VuqRestart");

        // The gateway is stored, as an installer leaves it; the test program is the shell and the tray.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
        const char* vuqKey = kVuqRegistryKey;
        ASSERT_TRUE(registry.WriteString(vuqKey, "KWBAddress", "127.0.0.1").Ok());
        ASSERT_TRUE(registry.WriteString(vuqKey, "KWBPort", "4444").Ok());  // 17476, as hexadecimal text
        ASSERT_TRUE(registry.WriteString(vuqKey, "ShellPrograms", fs::path(self).filename().string()).Ok());
        ASSERT_TRUE(registry.WriteString(vuqKey, "TrayProgram", self).Ok());
        ASSERT_TRUE(registry.WriteString(vuqKey, "TrayAccounts", std::to_string(::getuid())).Ok());
    }

    void TearDown() override
    {
        // The service ends, and VuqRestart too, before the sandbox's reports are read.
        const std::int32_t last = Status().pid;
        std::string error;
        EXPECT_TRUE(plat::EmulatedServiceManager(root.Path()).StopAndWait(kServiceName, 40, error)) << error;
        const std::string lastProcess = "/proc/" + std::to_string(last);
        EXPECT_TRUE(Within(40, [&] { return (last == 0 || !fs::exists(lastProcess)) && !RestarterRuns(); }))
            << "the service or VuqRestart did not end";
        for (const fs::directory_entry& e : fs::directory_iterator(root.Path()))
            if (e.path().filename().string().rfind(kSanitizerLog, 0) == 0)
                ADD_FAILURE() << e.path() << "\n" << TempDir::ReadFile(e.path().string());
        for (Program* p : {&update, &gateway}) {
            if (p->pid <= 0) continue;
            ::kill(p->pid, SIGTERM);
            int status = -1;
            ::waitpid(p->pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p->name << "\n" << Output(*p);
        }
    }

    // The release the update server serves.
    void MakeRelease(const XRoundTripCase& c)
    {
        fs::copy_file(std::string(VUQ_TEST_HELPER_DIR) + "/vuq_nextbuild", release / "vuq");
        SetTime(release / "vuq");
        std::vector<std::string> listed;
        if (c.Release == XRelease::Unlisted) {
            TempDir::WriteFile(release / "VuqExtra.dat", "not in the Manifest");
            SetTime(release / "VuqExtra.dat");
            listed = {"vuq"};
        }
        const XRsaTestKey& foreign = TestRsaKey(512, 7);
        const XManifestKey key = c.Release == XRelease::ForeignSignature
                                     ? XManifestKey{foreign.EDecimal, foreign.NDecimal, foreign.DDecimal}
                                     : buildKey_;
        if (c.Release == XRelease::ListedNotSent) TempDir::WriteFile(release / "VuqHelper.dat", "never sent");
        std::string why;
        const std::uint64_t number = c.Release == XRelease::Older ? kInstalledRelease - 1 : kNextRelease;
        if (c.Release == XRelease::Unsigned) {
            ASSERT_TRUE(SignManifest(release.Path(), key, listed, why)) << why;
        } else {
            ASSERT_TRUE(SignRelease(release.Path(), key, releaseKey_, listed, number, why)) << why;
            SetTime(release / "Release.sig");
        }
        SetTime(release / "Manifest");
        if (c.Release == XRelease::ListedNotSent) fs::remove(release / "VuqHelper.dat");
        if (c.Release == XRelease::WrongCrc) {
            // One byte changed after signing: the size still matches.
            std::string contents = TempDir::ReadFile(release / "vuq");
            contents[contents.size() / 2] ^= 0x01;
            TempDir::WriteFile(release / "vuq", contents);
            SetTime(release / "vuq");
        }
        if (c.Release == XRelease::Forged) {
            // A shell script in place of the new build, padded to its size with four bytes that give its CRC.
            const std::string genuine = TempDir::ReadFile(release / "vuq");
            TempDir::WriteFile(release / "vuq",
                               ForgeSameSizeAndCrc("#!/bin/sh\necho forged > " + (root / "forged") + "\n",
                                                   genuine.size(), ManifestRegister(genuine)));
            SetTime(release / "vuq");
        }
        TempDir::WriteFile(root / "extra", "outside the program folder");
    }

    void Start(Program& p, const std::vector<std::string>& argv, const std::string& ready)
    {
        plat::SpawnOptions options;
        options.outputPath = root / (p.name + ".out");
        const plat::SpawnResult started = plat::PosixSpawner().Spawn(argv, options);
        ASSERT_TRUE(started.Ok()) << started.message;
        p.pid = started.pid;
        ASSERT_TRUE(Within(20, [&] { return Output(p).find(ready) != std::string::npos; })) << Output(p);
    }

    // The gateway names the update server; the service comes up under the emulated manager.
    void StartSuite(const XRoundTripCase& c)
    {
        TempDir::WriteFile(root / "params", "SERIALNUMBER=4711\nLOGENABLED=1\nLOGLEVEL=3\nLOGDAYS=5\nHOTKEY=F9\n"
                                            "HOTKEYMODIFIER=2\nVUQMANAGERADDRESS=127.0.0.1\nVUQMANAGERPORT=" +
                                                kUpdatePort + "\n");
        Start(gateway, {kBinary + "/tools/vuq-gateway", "--address", "127.0.0.1", "--params", root / "params"},
              "vuq-gateway listening on 127.0.0.1:17476");
        std::vector<std::string> serve = {
            kBinary + "/tools/vuq-update", "--folder", release.Path(), "--address", "127.0.0.1", "--port", kUpdatePort};
        if (!c.ExtraName.empty()) serve.insert(serve.end(), {"--add", c.ExtraName + "=" + (root / "extra")});
        Start(update, serve, "vuq-update listening on 127.0.0.1:" + kUpdatePort);
        ASSERT_FALSE(HasFatalFailure());
        XScriptedTrayScript script;
        script.AnswerSession = true;
        tray = std::make_unique<ScriptedTray>(script, kTrayPort);
        ASSERT_TRUE(tray->Listening());

        if (c.Bound) {
            plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
            ASSERT_TRUE(registry.WriteDword(kVuqRegistryKey, c.Bound, c.BoundValue).Ok());
        }
        const std::string manager = kBinary + "/tools/svcmanager";
        std::string output, error;
        ASSERT_EQ(plat::RunAndCollect({manager, root.Path(), "register", kServiceName, program + "/vuq"}, output, 20000,
                                      error),
                  0)
            << output << error;
        // The service, VuqRestart and the new build inherit the manager's environment; their sanitizer
        // reports (their output goes nowhere) become files of the sandbox.
        plat::SpawnOptions options;
        options.outputPath = root / "svcmanager.out";
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char* value = std::getenv(name);
            options.environment.push_back(std::string(name) + "=" + (value ? std::string(value) + ":" : "") +
                                          "log_path=" + (root / kSanitizerLog));
        }
        const plat::SpawnResult started = plat::PosixSpawner().Spawn({manager, root.Path(), "start", kServiceName},
                                                                     options);
        ASSERT_TRUE(started.Ok()) << started.message;
        int status = -1;
        ::waitpid(started.pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << TempDir::ReadFile(root / "svcmanager.out");
        firstPid_ = Status().pid;
        ASSERT_GT(firstPid_, 0);
    }

    plat::ServiceStatus Status()
    {
        plat::ServiceStatus status;
        std::string error;
        plat::EmulatedServiceManager(root.Path()).Query(kServiceName, status, error);
        return status;
    }
    std::string Output(const Program& p)
    {
        const std::string file = root / (p.name + ".out");
        return fs::exists(file) ? TempDir::ReadFile(file) : std::string();
    }
    std::string ServiceLog() { return ServiceLogText(program); }
    // The end of the service's log, for failure messages (the update's reads fill megabytes).
    std::string LogTail()
    {
        const std::string log = ServiceLog();
        return log.substr(log.size() > 16384 ? log.size() - 16384 : 0);
    }
    std::set<std::string> ProgramFiles()
    {
        std::set<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(program))
            if (!e.is_directory()) names.insert(e.path().filename().string());
        return names;
    }
    bool RestarterRuns()
    {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
            std::error_code linkError;
            if (fs::read_symlink(e.path() / "exe", linkError) == fs::path(program + "/VuqRestart")) return true;
        }
        return false;
    }
    bool TraySaw(std::int32_t type)
    {
        for (const ZVuqControlBuf& r : tray->Received())
            if (r.FunctionCode == type) return true;
        return false;
    }

    TempDir root, release;
    const std::string program = root / "prog";
    Program gateway{"vuq-gateway"}, update{"vuq-update"};
    std::unique_ptr<ScriptedTray> tray;
    std::int32_t firstPid_ = 0;
    std::string installedManifest_;
    OwnProcesses children;  // ends whatever a failed case left running, before the folders go

private:
    XManifestKey buildKey_;
    XReleaseKey releaseKey_;
    static inline bool networkReady_ = false;
    static inline std::string networkWhy_;
};

TEST_P(UpdateRoundTrip, ASignedReleaseIsSwappedInByVuqRestartAndAnyOtherChangesNothing)
{
    const XRoundTripCase& c = GetParam();
    MakeRelease(c);
    ASSERT_FALSE(HasFatalFailure());
    StartSuite(c);
    ASSERT_FALSE(HasFatalFailure());
    const std::string oldBuild = TempDir::ReadFile(program + "/vuq");
    // The first run finds the logging changed by the gateway and says so.
    const std::string loggingAlert = "alert VUQ 8 LOGGING Logging changed from Disabled to Enabled (3)";

    if (c.Refusal.empty()) {
        ASSERT_TRUE(Within(240, [&] { return ServiceLog().find(BuildLine(VUQ_NEXT_BUILD)) != std::string::npos; }))
            << LogTail() << Output(gateway) << Output(update);
        const std::string log = ServiceLog();
        EXPECT_NE(InOrder(log,
                          {BuildLine(VUQ_BUILD_NUMBER), "SessionComplete - updates pending",
                           "Pause 10 seconds before spawning VuqRestart.exe", "\tClosed", BuildLine(VUQ_NEXT_BUILD)}),
                  std::string::npos)
            << LogTail();
        EXPECT_TRUE(TraySaw(cmtShutdown));
        const plat::ServiceStatus now = Status();
        EXPECT_EQ(now.state, plat::ServiceState::Running);
        EXPECT_NE(now.pid, firstPid_);
        // The new files under their names, the coded copies gone; the command file as the service wrote it.
        EXPECT_EQ(TempDir::ReadFile(program + "/vuq"), TempDir::ReadFile(release / "vuq"));
        EXPECT_EQ(TempDir::ReadFile(program + "/Manifest"), TempDir::ReadFile(release / "Manifest"));
        EXPECT_EQ(TempDir::ReadFile(program + "/Release.sig"), TempDir::ReadFile(release / "Release.sig"));
        EXPECT_EQ(ProgramFiles(),
                  (std::set<std::string>{"Manifest", "Release.sig", "VUQRESTART.CMD", "VuqRestart", "vuq"}));
        // The new build passed both checks at its start.
        EXPECT_NE(ServiceLog().find("Release.sig verified for " + program + "/"), std::string::npos) << LogTail();
        std::string script = "1.0 VUQRESTART.CMD\r\nservice=frmVuqService\r\n";
        for (const std::string name : {"Manifest", "Release.sig", "vuq"})
            script += "delete\r\npath=" + program + "/\r\nname=" + name + "\r\nrename\r\npath=" + program +
                      "/\r\nsource=" + EncodeUpdateFileName(name) + "\r\ntarget=" + name + "\r\n";
        EXPECT_EQ(TempDir::ReadFile(program + "/VUQRESTART.CMD"), script);
        // The new build has nothing to fetch: it lists what the server has.
        EXPECT_TRUE(Within(120, [&] {
            const std::string text = ServiceLog();
            return text.find("SessionComplete - no updates needed", text.find(BuildLine(VUQ_NEXT_BUILD))) !=
                   std::string::npos;
        })) << LogTail();
        EXPECT_EQ(CountOf(Output(gateway), loggingAlert), 1u) << Output(gateway);
        return;
    }

    const std::string alert = "alert VUQ 2 UPDATE Update refused: " + c.Refusal;
    ASSERT_TRUE(Within(180, [&] { return Output(gateway).find(alert) != std::string::npos; }))
        << Output(gateway) << LogTail() << Output(update);
    EXPECT_NE(Output(gateway).find(loggingAlert), std::string::npos) << Output(gateway);
    // The received files are gone, nothing was written elsewhere, the old build runs on.
    EXPECT_TRUE(Within(20, [&] {
        return InOrder(ServiceLog(), {c.Refusal, "received files deleted"}) != std::string::npos;
    })) << LogTail();
    if (c.Bound) {
        EXPECT_NE(InOrder(ServiceLog(), {"Release.sig Timestamp set", c.Refusal, "2 received files deleted"}),
                  std::string::npos)
            << LogTail();
    }
    // The refusal reaches the event log as an error, and an owned folder is refused before any file is stored.
    EXPECT_TRUE(Within(20, [&] {
        return TempDir::ReadFile(plat::EventLogFile(plat::EventLogFolder(root.Path()), "Vuq"))
                   .find("\tError\t0x20000001\tUpdate refused: " + plat::EscapeText(c.Refusal)) != std::string::npos;
    })) << TempDir::ReadFile(plat::EventLogFile(plat::EventLogFolder(root.Path()), "Vuq"));
    if (c.Packaged) {
        EXPECT_NE(ServiceLog().find(c.Refusal + " -  No received files deleted"), std::string::npos) << LogTail();
        EXPECT_EQ(ServiceLog().find("Timestamp set"), std::string::npos) << LogTail();
    }
    EXPECT_EQ(ProgramFiles(), (std::set<std::string>{"Manifest", "Release.sig", "VuqRestart", "vuq"}));
    EXPECT_EQ(TempDir::ReadFile(program + "/vuq"), oldBuild);
    EXPECT_FALSE(fs::exists(root / "forged"));
    EXPECT_EQ(TempDir::ReadFile(program + "/Manifest"), installedManifest_);
    EXPECT_EQ(TempDir::ReadFile(root / "extra"), "outside the program folder");
    for (const std::string& stray : {root / "x", root / "etc/x", program + "/a\\b", std::string("/etc/x")})
        EXPECT_FALSE(fs::exists(stray)) << stray;
    EXPECT_FALSE(TraySaw(cmtShutdown));
    const plat::ServiceStatus now = Status();
    EXPECT_EQ(now.state, plat::ServiceState::Running);
    EXPECT_EQ(now.pid, firstPid_);
    EXPECT_FALSE(RestarterRuns());
}

INSTANTIATE_TEST_SUITE_P(
    Releases, UpdateRoundTrip,
    ::testing::Values(
        XRoundTripCase{"SignedWithTheManifestKey", XRelease::Good, ""},
        XRoundTripCase{"SignedWithAnotherKey", XRelease::ForeignSignature, "the update's Manifest is refused"},
        XRoundTripCase{"AFileTheManifestDoesNotList", XRelease::Unlisted,
                       "VuqExtra.dat is not listed in the update's Manifest"},
        // Swapped in, this Manifest would fail at the next start and leave the service in its error state.
        XRoundTripCase{"AManifestListingAFileNeitherSentNorInstalled", XRelease::ListedNotSent,
                       "VuqHelper.dat is listed in the update's Manifest but neither received nor installed as listed"},
        XRoundTripCase{"AWrongCrc", XRelease::WrongCrc,
                       "vuq does not match the size and CRC the update's Manifest lists"},
        XRoundTripCase{"AParentFolderName", XRelease::ExtraName,
                       "the server sent a file named \"../x\", which is not a release file name", "../x"},
        XRoundTripCase{"AnAbsoluteName", XRelease::ExtraName,
                       "the server sent a file named \"/etc/x\", which is not a release file name", "/etc/x"},
        XRoundTripCase{"ABackslashName", XRelease::ExtraName,
                       "the server sent a file named \"a\\b\", which is not a release file name", "a\\b"},
        XRoundTripCase{"AProgramForgedToTheListedSizeAndCrc", XRelease::Forged,
                       "vuq does not match the size and SHA-256 the update's Release.sig lists"},
        XRoundTripCase{"AnOlderRelease", XRelease::Older,
                       "the update's release 4 is not above the installed release 5"},
        XRoundTripCase{"NoReleaseSig", XRelease::Unsigned, "the update holds no Release.sig"},
        // Manifest and Release.sig are stored before the bound is reached, and deleted again.
        XRoundTripCase{"MoreFilesThanTheBound", XRelease::Good, "the update sends more than 2 files", "",
                       "UpdateMaxFiles", 2},
        XRoundTripCase{"MoreBytesThanTheBound", XRelease::Good, "the update sends more than 4096 bytes", "",
                       "UpdateMaxBytes", 4096},
        // dpkg would otherwise flag the swapped files and name another version than the running one.
        XRoundTripCase{"AFolderThePackageManagerOwns", XRelease::Good,
                       "the program folder belongs to the package vuq of the package manager (dpkg): updates come "
                       "with the package",
                       "", nullptr, 0, true}),
    Shown);

}  // namespace
