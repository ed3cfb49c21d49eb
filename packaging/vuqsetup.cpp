// The installation's step in the machine registry (VUQ_ROOT names the machine root): records the program
// folder as "Installation Path" under the suite's key, where the launcher finds it.
//   vuqsetup <program folder>
#include <cstdio>
#include <optional>
#include <string>

#include "core/ProgramStart.h"
#include "core/VuqContract.h"
#include "platform/MachineFolders.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

namespace {

const char kUsage[] =
    "usage: vuqsetup <program folder, an absolute path>\n"
    "Records the program folder as the installation path in the machine registry (VUQ_ROOT: the machine root).\n";

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    const std::optional<std::string> folder = argc == 2 && argv[1][0] == '/' ? plat::MapPathText(argv[1])
                                                                             : std::nullopt;
    if (!folder) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    plat::FileRegistry registry(plat::RegistryFilePath(plat::MachineRoot()));
    const plat::RegResult result = registry.WriteString(kVuqRegistryKey, "Installation Path", *folder);
    if (!result.Ok()) {
        std::fprintf(stderr, "vuqsetup: %s\n", result.error.c_str());
        return 1;
    }
    return 0;
}
