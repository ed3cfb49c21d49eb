#include "core/HiddenProcess.h"

#include <vector>

#include "core/Format.h"
#include "platform/Files.h"
#include "platform/ProcessSpawner.h"

bool StartHiddenProcess(plat::ProcessSpawner* Spawner, const std::string& Program, const std::string& Arguments,
                        const ZLogProc& Log, const std::function<bool(const std::string& CommandLine)>& Allowed)
{
    const std::string commandLine = Program + " " + Arguments;
    if (Program.size() > kMaxHiddenCommandLine || commandLine.size() > kMaxHiddenCommandLine) {
        if (Log)
            Log(Format("Command line too long (%d characters, at most %d): \"%s\"",
                       static_cast<int>(commandLine.size()), static_cast<int>(kMaxHiddenCommandLine),
                       commandLine.c_str()),
                llError);
        return false;
    }
    if (Allowed && !Allowed(commandLine)) return false;
    // The arguments travel as one argument, so nothing in them is split or interpreted.
    std::vector<std::string> argv{Program};
    if (!Arguments.empty()) argv.push_back(Arguments);
    plat::SpawnOptions options;
    options.hidden = true;
    options.raisePriority = true;
    plat::SpawnResult result;
    if (Spawner) result = Spawner->Spawn(argv, options);
    if (!result.Ok()) {
        plat::WriteStandardOutput(Format("CreateProcess error calling \"%s\"\n", commandLine.c_str()));
        return false;
    }
    return true;
}
