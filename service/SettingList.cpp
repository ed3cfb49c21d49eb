#include "service/SettingList.h"

std::vector<std::string> SettingParts(const std::string& Text)
{
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= Text.size();) {
        std::size_t end = Text.find(';', at);
        if (end == std::string::npos) end = Text.size();
        const std::string part = Text.substr(at, end - at);
        const std::size_t first = part.find_first_not_of(' '), last = part.find_last_not_of(' ');
        if (first != std::string::npos) parts.push_back(part.substr(first, last - first + 1));
        at = end + 1;
    }
    return parts;
}

std::vector<std::uint32_t> AccountsSetting(const std::string& Text,
                                           const std::function<void(const std::string& Part)>& LeftOut)
{
    std::vector<std::uint32_t> accounts;
    for (const std::string& part : SettingParts(Text)) {
        const bool number = part.size() <= 10 && part.find_first_not_of("0123456789") == std::string::npos;
        if (number && std::stoull(part) < 0xFFFFFFFFull) {  // (uid_t)-1 is no account
            accounts.push_back(static_cast<std::uint32_t>(std::stoull(part)));
        } else {
            LeftOut(part);
        }
    }
    return accounts;
}
