// One invoke from a POS program to the service's controller, with the real pieces: the service program
// vuq in a sandbox machine root, on the real ports inside a network namespace of the test's own, and the
// real library at both widths, loaded by a small C program built for each.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ProcessSpawner.h"
#include "support/ManifestSandbox.h"
#include "support/MissingPart.h"
#include "support/NetNamespace.h"
#include "support/Pump.h"
#include "support/ServiceLog.h"
#include "support/TempDir.h"

namespace {

class InvokeEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { networkReady_ = EnterPrivateNetwork(networkWhy_); }

    void SetUp() override
    {
        if (!networkReady_) VUQ_SKIP_WITHOUT("needs a private network namespace: " + networkWhy_);
        std::filesystem::create_directories(root / "prog");
        std::filesystem::copy_file(std::string(VUQ_BINARY_DIR) + "/service/vuq", program);
        std::string why;
        if (!SignWithBuildKey(root / "prog", why)) VUQ_SKIP_WITHOUT(why);
        plat::SpawnOptions options;
        options.hidden = true;
        options.environment = {"VUQ_ROOT=" + root.Path()};
        service = plat::PosixSpawner().Spawn({program, "foreground"}, options);
        ASSERT_TRUE(service.Ok()) << service.message;
    }
    void TearDown() override
    {
        if (service.pid <= 0) return;
        ::kill(service.pid, SIGTERM);
        int status = 0;
        ::waitpid(service.pid, &status, 0);
    }
    std::string LogText() { return ServiceLogText(root / "prog"); }
    bool LogShows(const std::string& text)
    {
        return WaitUntil([&] { return LogText().find(text) != std::string::npos; }, 30000);
    }
    // Runs the caller; its exit code (0: the call returned 0).
    int Call(const std::string& caller, const std::string& library, std::vector<std::string> arguments)
    {
        std::vector<std::string> argv = {caller, library};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string output, error;
        return plat::RunAndCollect(argv, output, 60000, error);
    }

    static inline bool networkReady_ = false;
    static inline std::string networkWhy_;
    TempDir root;
    const std::string program = root / "prog/vuq";
    plat::SpawnResult service;
};

TEST_F(InvokeEndToEnd, BothWidthsReachTheControllersMailbox)
{
    // The invoke server is started by the controller's start-up state.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string log = LogText();
        return log.find("Listening Port 9187") != std::string::npos;
    }, 30000)) << LogText();
    ASSERT_TRUE(LogShows("\tReady"));
    EXPECT_TRUE(LogShows("Manifest verified for " + root / "prog/"));

    const std::string dir = VUQ_INVOKE_CALLER_DIR;
    EXPECT_EQ(Call(dir + "/invoke_caller64", dir + "/libVuqRun64.so", {"Invoke", "1234567"}), 0);
    EXPECT_TRUE(LogShows("ReceiveInvokeRequest Invoke CC:"));
    EXPECT_TRUE(LogShows("000001234567"));
    EXPECT_EQ(Call(dir + "/invoke_caller32", dir + "/libVuqRun.so", {"InvokeEx", "7654321", "1"}), 0);
    EXPECT_TRUE(LogShows("000007654321"));
    // Nothing listens on the other port.
    EXPECT_EQ(Call(dir + "/invoke_caller32", dir + "/libVuqRun.so", {"InvokeExAlt", "1", "1"}), 1);
}

}  // namespace
