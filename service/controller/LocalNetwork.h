// This machine's network as the gateway search sees it: the adapter list (name=value lines per adapter,
// "%4.4d<Name>" with the adapter's number from 1 and "%2.2d" for its addresses), the walk over its adapters
// and addresses that the discovery probes one by one, and the local address and hardware address in the
// gateway's subnet that the requests carry. The controller's collaborator: its states walk it and read it,
// and never change its fields but through these methods. Used on the controller's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ZLocalNetwork {
public:
    // Dotted addresses; a part that is not a number counts 0.
    static std::string BroadcastAddressOf(const std::string& IP, const std::string& Mask);
    static bool InSameSubnet(const std::string& IP, const std::string& Mask, const std::string& Other);

    // The adapter list := List, of Count adapters (the walk and the local address are not changed).
    void TakeAdapters(std::vector<std::string> List, std::int32_t Count);
    const std::vector<std::string>& Adapters() const { return FAdapters; }
    std::int32_t AdapterCount() const { return FAdapterCount; }

    // The walk: FirstAdapter stands before the first adapter; NextAdapter moves to the next one and before
    // its first address (false, and nothing else changed, once past the last adapter); NextAddress moves
    // to the adapter's next address, which becomes the probe address and mask (false when the adapter has
    // no such address: the probe address is then empty).
    void FirstAdapter();
    bool NextAdapter();
    bool NextAddress();
    const std::string& ProbeAddress() const { return FProbeAddress; }
    // The broadcast address of the probe address's subnet.
    std::string ProbeBroadcast() const { return BroadcastAddressOf(FProbeAddress, FProbeMask); }

    // The local address := the first address in Gateway's subnet of the last adapter that has one, with
    // that adapter's hardware address; "0.0.0.0" and "00-00-00-00-00-00" when no adapter has one.
    void ChooseLocalAddress(const std::string& Gateway);
    const std::string& LocalIP() const { return FLocalIP; }
    const std::string& LocalMAC() const { return FLocalMAC; }

private:
    std::vector<std::string> FAdapters;
    std::int32_t FAdapterCount = 0, FAdapterIndex = 0, FAddressIndex = 0;
    std::string FProbeAddress, FProbeMask, FLocalIP, FLocalMAC;
};
