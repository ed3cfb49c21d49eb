// A report of a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): the handler writes one fixed line to
// standard error and to a report file, both opened while the program is still sound, then lets the signal take
// its default action. Only async-signal-safe calls run in the handler, so the line is prepared in advance.
#pragma once

#include <string>

namespace plat {

// Installs the handler for the five signals with the line it writes (cut to 255 bytes).
void InstallFatalSignalReport(const std::string& line);
// Opens (appending, creating) the report file the handler also writes to; replaces an earlier one.
void OpenFatalSignalFile(const std::string& path);
// The same for the file name in an open folder.
class FolderHandle;
void OpenFatalSignalFile(const FolderHandle& folder, const std::string& name);

}  // namespace plat
