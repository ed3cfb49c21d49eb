// Tests that run the real service program give its program folder a Manifest signed with the build's
// development key, as tools/sandbox-run.sh does; a build configured with the real key has no private half.
#pragma once

#include <string>

// False, with the reason, when this build has no development key or the signing failed.
bool SignWithBuildKey(const std::string& programFolder, std::string& why);
