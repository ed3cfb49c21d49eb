#include "ServiceLog.h"

#include <filesystem>

#include "TempDir.h"

std::string ServiceLogText(const std::string& programFolder)
{
    std::string all;
    const std::string trace = programFolder + "/trace";
    if (!std::filesystem::exists(trace)) return all;
    for (const auto& e : std::filesystem::directory_iterator(trace))
        if (e.path().filename().string().rfind("SV", 0) == 0) all += TempDir::ReadFile(e.path().string());
    return all;
}
