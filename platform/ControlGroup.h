// Leaving the control group of a systemd service. A program that a service starts runs in the service's
// control group, and systemd ends every process of that group when the service stops; a program that has
// to outlive the service's stop (and start it again) moves itself into a transient scope unit of its own
// first. Processes of a service under the emulated manager need no move: a session of their own
// (ProcessSpawner's newSession) already keeps them apart.
#pragma once

#include <string>
#include <vector>

namespace plat {

// The systemd service unit of a process, read from the text of its /proc/PID/cgroup: the last path
// component ending in ".service" of the unified line ("0::...") or of the "name=systemd" line; empty when
// there is none.
std::string ServiceUnitOfCgroup(const std::string& cgroupText);

// The command that runs argv (the program path first) in a transient scope unit of its own.
std::vector<std::string> ScopeCommand(const std::string& systemdRun, const std::vector<std::string>& argv);

// When the calling process runs in the control group of unit, replaces it by the same program with the
// same arguments run through systemd-run --scope (same process id, now outside the unit) and does not
// return. Returns true when no move is needed, false with a reason in error when the move failed.
bool LeaveServiceUnit(const std::string& unit, const std::vector<std::string>& argv, std::string& error);

}  // namespace plat
