// The places of the suite's machine files under a machine root (a test's temporary folder, or "/").
#pragma once

#include <string>

namespace plat {

// root + "/" + relative, with an empty root or "/" meaning the real root.
std::string RootedPath(const std::string& machineRoot, const std::string& relative);
// The folder of configuration files: <root>/etc/vuq.
std::string ConfigFolder(const std::string& machineRoot);
// The run folder (pid and status files, operator notices, device FIFOs): <root>/run/vuq.
std::string RunFolder(const std::string& machineRoot);

}  // namespace plat
