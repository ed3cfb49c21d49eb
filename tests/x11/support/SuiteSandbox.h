// The suite's real programs installed in a sandbox machine root and run as processes, without a test
// framework, so that end-to-end tests and benchmarks share it. The program folder holds the service vuq
// and the tray vuqtray with its icons, signed with the build's development manifest key. The registry
// names Xvfb as the shell and the caller's account as the tray's operator (there is no seat in the sandbox)
// and as the account of its gateway emulator; the service's tray is the one beside it, and the tray's
// service account is the caller's own (the registry gets that value only where the caller's account is not
// the default).
//
// The gateway emulator vuq-gateway, where the caller starts it, listens on its default port on the loopback
// address and answers discovery probes; it captures what it receives under <root>/gateway (the raw frames in
// "raw", what each STORE opened to in "stores") and takes commands through the FIFO <root>/gateway/control.
//
// Programs are started with VUQ_ROOT set to the sandbox; each one's output and errors go to
// <root>/<name>.out. Every call reports a failure with its reason instead of ending the caller.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/ServiceLog.h"
#include "support/TempDir.h"

class SuiteSandbox {
public:
    struct Program {
        std::string name;  // also the name of its output file
        pid_t pid = -1;
    };

    // Installs the programs; false with the reason when that fails.
    bool Install(std::string& why);
    // Signs the program folder; false with the reason where this build has no development key.
    bool Sign(std::string& why);
    // Its standard input is the file given (a FIFO the caller writes into, say), else /dev/null.
    bool Start(Program& p, const std::vector<std::string>& argv, std::vector<std::string> environment,
               const std::string& input, std::string& why);
    // SIGTERM, then its exit status; -1 when it was not running.
    static int Stop(Program& p);
    // Waits for a program that ends by itself: its exit status; -1 when it was not running or is still
    // running after the time given.
    static int WaitForExit(Program& p, int timeoutMs = 30000);
    // What the program wrote on its output and error so far.
    std::string Output(const Program& p) const;

    // The tray on the given display, once its server listens on the first port.
    bool StartTray(const std::string& display, std::string& why);
    bool StartService(std::string& why);
    // The gateway with the GET PARAMETERS list (name=value lines) and more options of its command line,
    // once it listens.
    bool StartGateway(const std::string& parameters, const std::vector<std::string>& options, std::string& why);
    // Sends the gateway a command of its control FIFO and waits for its acknowledgement; false when it
    // refused it or did not answer.
    bool GatewayCommand(const std::string& command);
    // Waits until the service's invoke server listens.
    bool WaitInvokeServer(std::string& why);

    std::string ServiceLog() const;
    std::string TrayLog() const;

    // The programs started so far, in the order of their first starts.
    const std::vector<Program*>& Started() const { return started_; }

    TempDir root;
    const std::string programFolder = root / "prog";
    const std::string gatewayFolder = root / "gateway";
    Program service{"vuq"}, tray{"vuqtray"}, gateway{"vuq-gateway"};

private:
    std::vector<Program*> started_;
};
