// Tests that run the real service program give its program folder a Manifest and a Release.sig signed with
// the build's development keys, as tools/sandbox-run.sh does; a build configured with a real key has no
// private half.
#pragma once

#include <string>

// False, with the reason, when this build has no development keys or the signing failed.
bool SignWithBuildKey(const std::string& programFolder, std::string& why);
