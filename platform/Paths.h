// Where the suite's files live on this machine: the program folder, the machine root, and the mapping of
// path texts that reach the suite from stored values or from peers.
#pragma once

#include <optional>
#include <string>

namespace plat {

// The running program's file (/proc/self/exe), and its folder without a trailing '/'.
std::string ProgramPath();
std::string ProgramFolder();

// The machine root: $VUQ_ROOT (a relative one from the current folder), or "/" when it is unset or empty;
// no trailing '/' unless it is "/".
std::string MachineRoot();
// A path below the machine root ("etc/vuq" gives "/etc/vuq", or "$VUQ_ROOT/etc/vuq").
std::string MachinePath(const std::string& relative);

// The default installation folder on Windows; paths below it map onto the program folder.
inline constexpr const char* kWindowsInstallFolder = "C:\\Tarvix\\Vuq";

// The Linux path a path text stands for, normalised (no trailing '/', no empty or "." components), or nothing
// when it is refused. '\' and '/' both separate components. Accepted: a Windows path below the default
// installation folder (any case) and an absolute Linux path. Refused: any other drive or UNC path, a relative
// path, and any path with a ".." component.
std::optional<std::string> MapPathText(const std::string& text);

// True when the normalised path is the folder itself or lies below it.
bool IsPathUnder(const std::string& path, const std::string& folder);

}  // namespace plat
