// This machine's network as the gateway search sees it: the adapter list (name=value lines per adapter),
// the adapter and address being probed, and the local address and hardware address in the gateway's
// subnet. One of the controller's private parts (its states use these fields as their own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class XLocalNetwork {
public:
    // Dotted addresses; a part that is not a number counts 0.
    static std::string BroadcastAddressOf(const std::string& IP, const std::string& Mask);
    static bool InSameSubnet(const std::string& IP, const std::string& Mask, const std::string& Other);

    std::vector<std::string> FAdapters;
    std::int32_t FAdapterCount = 0, FAdapterIndex = 0, FAddressIndex = 0;
    std::string FProbeAddress, FProbeMask, FLocalIP, FLocalMAC;
};
