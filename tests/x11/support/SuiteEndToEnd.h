// The suite's real programs as processes, for end-to-end tests. The test program moves into a network
// namespace of its own (so the fixed ports are the test's alone) and starts an Xvfb display with the
// notification area host there, once for all its tests. Each test gets a sandbox machine root with the
// programs installed and the gateway emulator where the test starts it (see SuiteSandbox.h); each
// program's output and errors (a sanitizer's report among them) go to <root>/<name>.out. TearDown stops
// what is still running in the reverse order of the starts and expects each to have ended cleanly on
// SIGTERM.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SuiteSandbox.h"

class XvfbSession;

class SuiteEndToEnd : public ::testing::Test, protected SuiteSandbox {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Its standard input is the file given (a FIFO the test writes into, say), else /dev/null.
    void Start(Program& p, const std::vector<std::string>& argv, std::vector<std::string> environment = {},
               const std::string& input = {});
    // Stops it and expects a clean exit.
    void StopCleanly(Program& p);
    // The test's display (":123").
    static std::string Display();
    // The tray on the test's display, once its server listens on the first port.
    void StartTray();
    void StartService();
    // The gateway with the GET PARAMETERS list (name=value lines) and more options of its command line.
    void StartGateway(const std::string& parameters, const std::vector<std::string>& options = {});
    // Waits until the service's invoke server listens.
    void WaitInvokeServer();
    // Invoke (window) of the built 64-bit invoke library, loaded as a POS program loads it.
    static std::int32_t Invoke(std::int32_t window);

    // Waits as long as a start-up with a tray search and a log flush may take.
    static bool Eventually(const std::function<bool()>& condition);

private:
    static inline bool networkReady_ = false;
    static inline std::string networkWhy_;
    static inline XvfbSession* display_ = nullptr;
};
