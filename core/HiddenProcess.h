// Starting a program hidden at high priority: how the service starts the restart program, and how the restart
// program starts a foreground program again.
//
// The command line is the program, a blank and the arguments; a program path or command line longer than
// kMaxHiddenCommandLine characters is refused with a log line (level 0). Allowed, when given, is asked next and
// may refuse the start (it logs its own reason). The program then runs from an argument vector, never through a
// shell, with the arguments as its one argument (none when they are empty), its standard input and output on
// the null device, in a session of its own, at a raised priority where that is allowed; nothing waits for it.
// A start that fails (or no spawner) writes "CreateProcess error calling "<command line>"" to standard output.
// True when the program was started.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/_VuqConsole.h"

namespace plat {
class ProcessSpawner;
}

constexpr std::size_t kMaxHiddenCommandLine = 127;

bool StartHiddenProcess(plat::ProcessSpawner* Spawner, const std::string& Program, const std::string& Arguments,
                        const ZLogProc& Log,
                        const std::function<bool(const std::string& CommandLine)>& Allowed = nullptr);
