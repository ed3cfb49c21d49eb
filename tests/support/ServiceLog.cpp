#include "ServiceLog.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "TempDir.h"

std::string ServiceLogText(const std::string& programFolder, const std::string& prefix)
{
    std::string all;
    const std::string trace = programFolder + "/trace";
    if (!std::filesystem::exists(trace)) return all;
    std::vector<std::string> days;
    for (const auto& e : std::filesystem::directory_iterator(trace))
        if (e.path().filename().string().rfind(prefix, 0) == 0) days.push_back(e.path().string());
    std::sort(days.begin(), days.end());
    for (const std::string& day : days) all += TempDir::ReadFile(day);
    return all;
}
