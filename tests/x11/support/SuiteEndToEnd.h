// The suite's real programs as processes, for end-to-end tests. The test program moves into a network
// namespace of its own (so the fixed ports are the test's alone) and starts an Xvfb display with the
// notification area host there, once for all its tests. Each test gets a sandbox machine root whose program
// folder holds the service vuq and the tray vuqtray with its icons, signed with the build's development
// manifest key. The registry starts empty: the service's tray is the one beside it, and the tray's service
// account is the test's own (the registry gets a value only where the test's account is not the default).
//
// The gateway emulator vuq-gateway, where a test starts it, listens on its default port on the loopback
// address and answers discovery probes; it captures what it receives under <root>/gateway (the raw frames in
// "raw", what each STORE opened to in "stores") and takes commands through the FIFO <root>/gateway/control.
//
// Programs are started with VUQ_ROOT set to the sandbox; each one's output and errors (a sanitizer's report
// among them) go to <root>/<name>.out. TearDown stops what is still running in the reverse order of the
// starts and expects each to have ended cleanly on SIGTERM.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ServiceLog.h"
#include "support/TempDir.h"

class XvfbSession;

class SuiteEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    struct Program {
        std::string name;  // also the name of its output file
        pid_t pid = -1;
    };

    // Its standard input is the file given (a FIFO the test writes into, say), else /dev/null.
    void Start(Program& p, const std::vector<std::string>& argv, std::vector<std::string> environment = {},
               const std::string& input = {});
    // SIGTERM, then its exit status; -1 when it was not running.
    static int Stop(Program& p);
    // Waits for a program that ends by itself: its exit status; -1 when it was not running or is still
    // running after the time given (TearDown stops it then).
    static int WaitForExit(Program& p, int timeoutMs = 30000);
    // Stops it and expects a clean exit.
    void StopCleanly(Program& p);
    // What the program wrote on its output and error so far.
    std::string Output(const Program& p);

    // The tray on the test's display, once its server listens on the first port.
    void StartTray();
    void StartService();
    // The gateway with the GET PARAMETERS list (name=value lines) and more options of its command line.
    void StartGateway(const std::string& parameters, const std::vector<std::string>& options = {});
    // Sends the gateway a command of its control FIFO and waits for its acknowledgement; false when it
    // refused it or did not answer.
    bool GatewayCommand(const std::string& command);
    // Waits until the service's invoke server listens.
    void WaitInvokeServer();
    // Invoke (window) of the built 64-bit invoke library, loaded as a POS program loads it.
    static std::int32_t Invoke(std::int32_t window);

    std::string ServiceLog();
    std::string TrayLog();
    // Waits as long as a start-up with a tray search and a log flush may take.
    static bool Eventually(const std::function<bool()>& condition);

    TempDir root;
    const std::string programFolder = root / "prog";
    const std::string gatewayFolder = root / "gateway";
    Program service{"vuq"}, tray{"vuqtray"}, gateway{"vuq-gateway"};

private:
    std::vector<Program*> started_;
    static inline bool networkReady_ = false;
    static inline std::string networkWhy_;
    static inline XvfbSession* display_ = nullptr;
};
