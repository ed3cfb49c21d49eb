#include "core/ProgramStart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/BuildManager.h"

namespace {

bool Set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

bool AnswerHelpOrVersion(int argc, char** argv, const char* usage)
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(usage, stdout);
            if (*usage && usage[std::strlen(usage) - 1] != '\n') std::fputc('\n', stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
            const std::string name = slash ? slash + 1 : (argc > 0 ? argv[0] : "");
            std::printf("%s %s (build %d)\n", name.c_str(), ZBuildManager::ProgramFileVersion().c_str(),
                        static_cast<int>(ZBuildManager().Build()));
            return true;
        }
    }
    return false;
}

bool HaveXDisplay(const char* program)
{
    if (Set("DISPLAY")) return true;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0) return true;
    std::fprintf(stderr, "%s: no X display (DISPLAY is not set)\n", program);
    return false;
}
