// The main job's demonstration as a user starts it on a server: tools/sandbox-run.sh --demo on this build,
// without a display, in a network namespace of the test's own (the suite's fixed ports are the test's
// alone). The script starts an Xvfb display with the tray host, the gateway emulator, the service, the tray
// and the demo POS window, which plays one transaction by itself; then it stops everything it started.
// And the sandbox with a gateway that does not answer, on a machine with a network besides loopback (a
// veth pair in the test's namespace): the service looks for a gateway by broadcast, and no datagram of it
// reaches that network.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ProcessSpawner.h"
#include "platform/TcpTable.h"
#include "support/FindProgram.h"
#include "support/NetNamespace.h"
#include "support/Pump.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A start under the sanitizers, the first log flush, one transaction and the stop.
constexpr int kRunTimeoutMs = 240000;
// The emulator's answer to the first STORE of its run, which the service hands to the tray as the token.
const char kFirstToken[] = ";9000000000000001=4912?";

bool Listens(std::uint16_t port)
{
    for (const plat::TcpTableEntry& e : plat::ReadTcpTable())
        if (e.state == plat::kTcpListen && e.local.port == port) return true;
    return false;
}

// Runs a program to its end; true when it exits 0.
bool RunToEnd(const std::vector<std::string>& argv)
{
    plat::SpawnOptions options;
    options.hidden = true;
    const plat::SpawnResult run = plat::PosixSpawner().Spawn(argv, options);
    int status = -1;
    return run.Ok() && ::waitpid(run.pid, &status, 0) == run.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Packets an interface of this namespace has sent or dropped on the way out (-1: no such interface).
long long SentOrDropped(const std::string& interface)
{
    std::istringstream dev(TempDir::ReadFile("/proc/self/net/dev"));
    for (std::string line; std::getline(dev, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != interface) continue;
        std::istringstream fields(line.substr(colon + 1));
        long long value[12] = {};
        for (long long& v : value) fields >> v;
        return value[9] + value[11];  // transmitted packets, and those dropped on the way out
    }
    return -1;
}

// The sandbox run of this build with the options, as on a server without a display (the run must start its
// own), into a sandbox folder beside its output.
struct XSandboxRun {
    TempDir folder;
    std::string sandbox = folder / "sandbox", output = folder / "run.out";
    plat::SpawnResult run;

    explicit XSandboxRun(std::vector<std::string> options)
    {
        fs::permissions(folder.Path(), fs::perms(0755));
        ::unsetenv("DISPLAY");
        plat::SpawnOptions spawn;
        spawn.outputPath = output;
        std::vector<std::string> argv = {"/bin/bash", fs::weakly_canonical(std::string(VUQ_TEST_DATA_DIR) +
                                                                           "/../../tools/sandbox-run.sh")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {VUQ_BINARY_DIR, sandbox});
        run = plat::PosixSpawner().Spawn(argv, spawn);
    }
};

bool IsPng(const std::string& path)
{
    return fs::exists(path) && fs::file_size(path) > 100 && TempDir::ReadFile(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

class DemoRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The namespace while the test program has a single thread; everything the script starts shares it.
        networkReady_ = EnterPrivateNetwork(networkWhy_);
    }

    static inline bool networkReady_ = false;
    static inline std::string networkWhy_;
};

TEST_F(DemoRun, PlaysOneTransactionIntoThePosWindowWritesBothScreenshotsAndStopsEverything)
{
    VUQ_REQUIRE_PRIVATE_NETWORK(networkReady_, networkWhy_);
    for (const char* tool : {"Xvfb", "trayer"})
        if (FindProgram(tool).empty()) VUQ_SKIP_OR_FAIL(std::string(tool) + " is not installed");

    XSandboxRun demo({"--demo"});
    const std::string &sandbox = demo.sandbox, &output = demo.output;
    const plat::SpawnResult& run = demo.run;
    ASSERT_TRUE(run.Ok()) << run.message;
    int status = -1;
    const bool ended = WaitUntil([&] { return ::waitpid(run.pid, &status, WNOHANG) == run.pid; }, kRunTimeoutMs);
    if (!ended) {
        // The script's own clean-up stops what it started.
        ::kill(-run.pid, SIGTERM);
        ::waitpid(run.pid, &status, 0);
    }
    const std::string said = TempDir::ReadFile(output);
    ASSERT_TRUE(ended) << "the demo run did not end in time\n" << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << said;

    // The token the gateway answered, typed into the POS window, then Return; nothing else.
    EXPECT_NE(said.find(std::string("The POS window received: \"") + kFirstToken + "\" + Return\n"), std::string::npos)
        << said;
    // The window's status line followed the transaction to its token.
    EXPECT_NE(said.find("demo: status: Token received: 23 characters and Enter\n"), std::string::npos) << said;
    // The test card's number is not shown anywhere in what the run printed.
    EXPECT_EQ(said.find("4111111111111111"), std::string::npos) << said;
    const std::string shots = sandbox + "/screenshots";
    EXPECT_NE(said.find("Screenshots: " + shots + "/input-form.png and " + shots + "/pos-window.png"),
              std::string::npos)
        << said;
    const fs::path kept = fs::path(VUQ_BINARY_DIR) / "test-output" / "demorun";
    fs::create_directories(kept);
    for (const char* name : {"input-form.png", "pos-window.png"}) {
        EXPECT_TRUE(IsPng(shots + "/" + name)) << name << "\n" << said;
        if (fs::exists(shots + "/" + name))
            fs::copy_file(shots + "/" + name, kept / name, fs::copy_options::overwrite_existing);
    }

    // Everything it started has stopped: the invoke server, the tray's server, the emulator and the display.
    for (std::uint16_t port : {9187, 8089, 17476}) EXPECT_FALSE(Listens(port)) << "port " << port << " is still served";
    const std::string number = TempDir::ReadFile(sandbox + "/xvfb.display");
    ASSERT_FALSE(number.empty());
    // The display's socket (abstract, this namespace's own) is listed while its server runs.
    const std::string socket = "@/tmp/.X11-unix/X" + number.substr(0, number.find('\n')) + "\n";
    EXPECT_EQ(TempDir::ReadFile("/proc/net/unix").find(socket), std::string::npos) << "the display is still up";
}

TEST_F(DemoRun, AGatewayThatDoesNotAnswerPutsNoDatagramOnTheMachinesNetworks)
{
    VUQ_REQUIRE_PRIVATE_NETWORK(networkReady_, networkWhy_);
    for (const char* tool : {"Xvfb", "trayer", "ip"})
        if (FindProgram(tool).empty()) VUQ_SKIP_OR_FAIL(std::string(tool) + " is not installed");
    // The machine's network: one end of a pair with an IPv4 subnet, without IPv6 (which would send by
    // itself), both ends up.
    const std::string ip = FindProgram("ip");
    if (!RunToEnd({ip, "link", "add", "vuqnet0", "type", "veth", "peer", "name", "vuqnet1"}))
        VUQ_SKIP_OR_FAIL("no veth pair can be made here");
    for (const char* end : {"vuqnet0", "vuqnet1"})
        std::ofstream(std::string("/proc/sys/net/ipv6/conf/") + end + "/disable_ipv6") << "1\n";
    ASSERT_TRUE(RunToEnd({ip, "address", "add", "10.213.7.1/24", "dev", "vuqnet0"}));
    ASSERT_TRUE(RunToEnd({ip, "link", "set", "vuqnet0", "up"}));
    ASSERT_TRUE(RunToEnd({ip, "link", "set", "vuqnet1", "up"}));
    const long long before = SentOrDropped("vuqnet0");
    ASSERT_GE(before, 0);

    XSandboxRun silent({"--gateway", "127.0.0.1:1"});
    const std::string &sandbox = silent.sandbox, &output = silent.output;
    const plat::SpawnResult& run = silent.run;
    ASSERT_TRUE(run.Ok()) << run.message;
    // The service's discovery has sent its probes once its log shows them.
    const std::string trace = sandbox + "/opt/vuq/trace";
    auto probed = [&] {
        std::error_code e;
        for (const fs::directory_entry& f : fs::directory_iterator(trace, e))
            if (f.path().filename().string().rfind("SV", 0) == 0 &&
                TempDir::ReadFile(f.path()).find("Broadcast Port Rx") != std::string::npos)
                return true;
        return false;
    };
    int status = -1;
    bool ended = false;
    auto reaped = [&] { return ended = ended || ::waitpid(run.pid, &status, WNOHANG) == run.pid; };
    WaitUntil([&] { return reaped() || probed(); }, kRunTimeoutMs);
    if (!ended) {
        // The script's own clean-up stops what it started.
        ::kill(run.pid, SIGTERM);
        if (!WaitUntil(reaped, 60000)) {
            ::kill(-run.pid, SIGKILL);
            ::waitpid(run.pid, &status, 0);
        }
    }
    const std::string said = TempDir::ReadFile(output);
    ASSERT_TRUE(probed()) << "the service sent no discovery probe\n" << said;

    EXPECT_EQ(SentOrDropped("vuqnet0"), before) << said;
    EXPECT_NE(said.find("The sandbox runs in a network namespace with loopback alone"), std::string::npos) << said;
    for (std::uint16_t port : {9187, 8089}) EXPECT_FALSE(Listens(port)) << "port " << port << " is still served";
    RunToEnd({ip, "link", "delete", "vuqnet0"});
}

}  // namespace
