// The suite's real programs installed in a sandbox machine root and run as processes, without a test
// framework, so that end-to-end tests and benchmarks share it. The program folder holds the service vuq
// and the tray vuqtray with its icons, signed with the build's development manifest key. The registry
// starts empty: the service's tray is the one beside it, and the tray's service account is the caller's own
// (the registry gets a value only where the caller's account is not the default).
//
// Programs are started with VUQ_ROOT set to the sandbox; each one's output and errors go to
// <root>/<name>.out. Every call reports a failure with its reason instead of ending the caller.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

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
    bool Start(Program& p, const std::vector<std::string>& argv, std::vector<std::string> environment, std::string& why);
    // SIGTERM, then its exit status; -1 when it was not running.
    static int Stop(Program& p);
    // What the program wrote on its output and error so far.
    std::string Output(const Program& p) const;

    // The tray on the given display, once its server listens on the first port.
    bool StartTray(const std::string& display, std::string& why);
    bool StartService(std::string& why);

    std::string ServiceLog() const;
    std::string TrayLog() const;

    // The programs started so far, in the order of their first starts.
    const std::vector<Program*>& Started() const { return started_; }

    TempDir root;
    const std::string programFolder = root / "prog";
    Program service{"vuq"}, tray{"vuqtray"};

private:
    std::vector<Program*> started_;
};

// How often the part occurs in the text.
std::size_t CountOf(const std::string& text, const std::string& part);
// Where the last of the parts ends when each is found after the one before (from the given place on);
// npos when one is missing.
std::size_t InOrder(const std::string& text, const std::vector<std::string>& parts, std::size_t from = 0);
