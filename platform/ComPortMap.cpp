#include "platform/ComPortMap.h"

#include <cctype>

#include "platform/Paths.h"

namespace plat {

namespace {

constexpr int kMaxComNumber = 256;

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The number of a COM name, or 0 when the text is none.
int ComNumber(const std::string& name)
{
    if (name.size() < 4 || name.size() > 6) return 0;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
    if (name[3] == '0') return 0;
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        number = number * 10 + (name[i] - '0');
    }
    return number <= kMaxComNumber ? number : 0;
}

}  // namespace

std::optional<std::string> ComPortDevice(const std::string& comName, const std::string& mapText)
{
    const int number = ComNumber(comName);
    if (number == 0) return std::nullopt;
    if (Trimmed(mapText).empty()) return "/dev/ttyS" + std::to_string(number - 1);
    std::size_t at = 0;
    while (at <= mapText.size()) {
        std::size_t end = mapText.find(';', at);
        if (end == std::string::npos) end = mapText.size();
        const std::string entry = mapText.substr(at, end - at);
        at = end + 1;
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos || ComNumber(Trimmed(entry.substr(0, equals))) != number) continue;
        const std::string device = Trimmed(entry.substr(equals + 1));
        if (device.empty() || device[0] != '/') continue;
        const std::optional<std::string> path = MapPathText(device);
        if (path && *path != "/dev" && IsPathUnder(*path, "/dev")) return path;
    }
    return std::nullopt;
}

}  // namespace plat
