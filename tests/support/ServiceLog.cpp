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

std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::size_t InOrder(const std::string& text, const std::vector<std::string>& parts, std::size_t from)
{
    for (const std::string& part : parts) {
        from = text.find(part, from);
        if (from == std::string::npos) return from;
        from += part.size();
    }
    return from;
}
