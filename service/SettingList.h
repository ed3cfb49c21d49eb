// The list settings of the service's key: parts separated by ";", blanks around a part ignored, empty parts
// dropped ("ShellPrograms", and the accounts of "TrayAccounts" and "GatewayAccounts").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

std::vector<std::string> SettingParts(const std::string& Text);
// The user ids among the parts; a part that is no user id (more than ten digits, not a number, or
// 4294967295, which is no account) is told to LeftOut and dropped.
std::vector<std::uint32_t> AccountsSetting(const std::string& Text,
                                           const std::function<void(const std::string& Part)>& LeftOut);
