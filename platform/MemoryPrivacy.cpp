#include "platform/MemoryPrivacy.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace plat {

bool MakeNotDumpable(std::string& why)
{
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0) return true;
    why = std::string("prctl(PR_SET_DUMPABLE) failed: ") + std::strerror(errno);
    return false;
}

bool DisableCoreFiles(std::string& why)
{
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) == 0) return true;
    why = std::string("setrlimit(RLIMIT_CORE) failed: ") + std::strerror(errno);
    return false;
}

}  // namespace plat
