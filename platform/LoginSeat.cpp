#include "platform/LoginSeat.h"

#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/MachineFolders.h"

namespace plat {

std::optional<std::uint32_t> ParseSeatActiveUser(const std::string& text)
{
    static const std::string kName = "ACTIVE_UID=";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, kName.size(), kName) != 0) continue;
        const std::string value = line.substr(kName.size());
        if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const unsigned long long uid = std::stoull(value);
        if (uid > 0xFFFFFFFEull) return std::nullopt;  // (uid_t)-1 is no account
        return static_cast<std::uint32_t>(uid);
    }
    return std::nullopt;
}

std::string SeatFile(const std::string& machineRoot, const std::string& seat)
{
    return RootedPath(machineRoot, "run/systemd/seats/" + seat);
}

std::optional<std::uint32_t> SeatActiveUser(const std::string& seatFile)
{
    std::string text;
    if (ReadWholeFile(seatFile, text, 64 * 1024) != 0) return std::nullopt;
    return ParseSeatActiveUser(text);
}

}  // namespace plat
