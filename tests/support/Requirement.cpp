#include "Requirement.h"

#include <cstdlib>
#include <cstring>

bool RunningUnderCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}
