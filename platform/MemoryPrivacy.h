// Keeps what a program holds in memory to itself, as ssh-agent and gpg-agent do. A process made not
// dumpable writes no core file, and its /proc/PID/mem, environ, maps, fd and exe entries and ptrace are
// open to root alone, no longer to other processes of its own account (the entries then belong to root).
// A core limit of 0 keeps a core file from being written even where the process is made dumpable again,
// and holds for the programs it starts as well.
#pragma once

#include <string>

namespace plat {

// Not dumpable from now on (it stays so across the threads it starts); false with the reason.
bool MakeNotDumpable(std::string& why);
// The core file size limit, soft and hard, 0; false with the reason.
bool DisableCoreFiles(std::string& why);

}  // namespace plat
