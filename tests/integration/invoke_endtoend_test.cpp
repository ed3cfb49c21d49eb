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
#include "support/NetNamespace.h"
#include "support/OwnProcesses.h"
#include "support/Pump.h"
#include "support/ServiceLog.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"

namespace {

const std::string kCallers = VUQ_INVOKE_CALLER_DIR;
const std::string kUserEmulator = "/usr/bin/qemu-i386";

class InvokeEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        networkReady_ = EnterPrivateNetwork(networkWhy_);
        // Whether a 32-bit program can be executed here at all: the tiny one is run once, natively and,
        // where the kernel has no 32-bit support, under the user-mode emulator.
        for (std::vector<std::string> prefix : {std::vector<std::string>{}, {kUserEmulator}}) {
            std::vector<std::string> argv = prefix;
            argv.push_back(kCallers + "/exec_probe32");
            std::string output, why;
            const int exit = plat::RunAndCollect(argv, output, 60000, why);
            if (exit == 0) {
                runs32_ = true;
                runner32_ = prefix;
                return;
            }
            runs32Why_ += (runs32Why_.empty() ? "" : "; ") +
                          (exit > 0 ? "it exited with " + std::to_string(exit) : why);
        }
    }

    void SetUp() override
    {
        if (!networkReady_) VUQ_SKIP_OR_FAIL("needs a private network namespace: " + networkWhy_);
        std::filesystem::create_directories(root / "prog");
        std::filesystem::copy_file(std::string(VUQ_BINARY_DIR) + "/service/vuq", program);
        std::string why;
        if (!SignWithBuildKey(root / "prog", why)) VUQ_SKIP_OR_FAIL(why);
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
    // The service writes its log every 10 s, and a loaded machine may take a while to start it.
    bool LogShows(const std::string& text)
    {
        return WaitUntil([&] { return LogText().find(text) != std::string::npos; }, 90000);
    }
    // Runs the caller; its exit code (0: the call returned 0).
    int Call(const std::string& caller, const std::string& library, std::vector<std::string> arguments,
             const std::vector<std::string>& runner = {})
    {
        std::vector<std::string> argv = runner;
        argv.push_back(caller);
        argv.push_back(library);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string output, error;
        return plat::RunAndCollect(argv, output, 60000, error);
    }

    static inline bool networkReady_ = false;
    static inline std::string networkWhy_;
    static inline bool runs32_ = false;
    static inline std::string runs32Why_;
    static inline std::vector<std::string> runner32_;
    TempDir root;
    const std::string program = root / "prog/vuq";
    plat::SpawnResult service;
    OwnProcesses children;  // the last member: whatever a failed case left running ends first
};

TEST_F(InvokeEndToEnd, SixtyFourBitCallerReachesTheControllersMailbox)
{
    // The invoke server is started by the controller's start-up state.
    ASSERT_TRUE(LogShows("Listening Port 9187")) << LogText();
    ASSERT_TRUE(LogShows("\tReady"));
    EXPECT_TRUE(LogShows("Manifest verified for " + root / "prog/"));

    EXPECT_EQ(Call(kCallers + "/invoke_caller64", kCallers + "/libVuqRun64.so", {"Invoke", "1234567"}), 0);
    EXPECT_TRUE(LogShows("ReceiveInvokeRequest Invoke CC:"));
    EXPECT_TRUE(LogShows("000001234567"));
}

TEST_F(InvokeEndToEnd, ThirtyTwoBitCallerReachesTheControllersMailbox)
{
    if (!runs32_) VUQ_SKIP_OR_FAIL("a 32-bit program cannot be executed on this machine: " + runs32Why_);
    ASSERT_TRUE(LogShows("Listening Port 9187")) << LogText();
    ASSERT_TRUE(LogShows("\tReady"));
    EXPECT_TRUE(LogShows("Manifest verified for " + root / "prog/"));

    EXPECT_EQ(Call(kCallers + "/invoke_caller32", kCallers + "/libVuqRun.so", {"InvokeEx", "7654321", "1"}, runner32_),
              0);
    EXPECT_TRUE(LogShows("ReceiveInvokeRequest Invoke CC:"));
    EXPECT_TRUE(LogShows("000007654321"));
    // Nothing listens on the other port.
    EXPECT_EQ(Call(kCallers + "/invoke_caller32", kCallers + "/libVuqRun.so", {"InvokeExAlt", "1", "1"}, runner32_), 1);
}

}  // namespace
