#include "core/SuiteRegistry.h"

#include <string>

#include "core/VuqContract.h"
#include "platform/Registry.h"

std::uint32_t ReadServiceAccount(plat::Registry* registry)
{
    std::uint32_t account = 0;
    if (registry) registry->ReadDword(kVuqRegistryKey, "ServiceAccount", account);
    return account;
}

bool ReadP2PEEnabled(plat::Registry* registry, plat::RegResult* result)
{
    if (!registry) return false;
    std::string value;
    const plat::RegResult read = registry->ReadString(kVuqRegistryKey, "P2PEEnabled", value);
    if (result) *result = read;
    return read.Ok() && value == "Y";
}
