#include "service/controller/LocalNetwork.h"

#include <array>
#include <cstdint>
#include <utility>

#include "core/Format.h"
#include "service/controller/LineList.h"

namespace {

// The four parts of a dotted address as bytes: a part that is not a number counts 0; only four count.
std::array<std::uint8_t, 4> AddressBytes(const std::string& text)
{
    std::array<std::uint8_t, 4> bytes{};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t dot = text.find('.', at);
        std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        std::uint32_t value = 0;
        bool digits = !part.empty();
        for (char c : part) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            value = (value * 10 + static_cast<std::uint32_t>(c - '0')) & 0xFFFFFF;  // only the low byte counts
        }
        bytes[i] = digits ? static_cast<std::uint8_t>(value & 0xFF) : 0;
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    return bytes;
}

std::string DottedText(const std::array<std::uint8_t, 4>& b) { return Format("%d.%d.%d.%d", b[0], b[1], b[2], b[3]); }

}  // namespace

std::string ZLocalNetwork::BroadcastAddressOf(const std::string& IP, const std::string& Mask)
{
    std::array<std::uint8_t, 4> ip = AddressBytes(IP), mask = AddressBytes(Mask), out{};
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((ip[i] & mask[i]) | ~mask[i]);
    return DottedText(out);
}

bool ZLocalNetwork::InSameSubnet(const std::string& IP, const std::string& Mask, const std::string& Other)
{
    std::array<std::uint8_t, 4> ip = AddressBytes(IP), mask = AddressBytes(Mask), other = AddressBytes(Other);
    for (int i = 0; i < 4; ++i) {
        ip[i] &= mask[i];
        other[i] &= mask[i];
    }
    return ip == other;
}

void ZLocalNetwork::TakeAdapters(std::vector<std::string> List, std::int32_t Count)
{
    FAdapters = std::move(List);
    FAdapterCount = Count;
}

void ZLocalNetwork::FirstAdapter()
{
    FAdapterIndex = 0;
    FAddressIndex = 0;
}

bool ZLocalNetwork::NextAdapter()
{
    ++FAdapterIndex;
    if (FAdapterIndex > FAdapterCount) return false;
    FAddressIndex = 0;
    return true;
}

bool ZLocalNetwork::NextAddress()
{
    ++FAddressIndex;
    FProbeAddress = ValueOf(FAdapters, Format("%4.4dIPAddress%2.2d", FAdapterIndex, FAddressIndex));
    FProbeMask = ValueOf(FAdapters, Format("%4.4dIPMask%2.2d", FAdapterIndex, FAddressIndex));
    return !FProbeAddress.empty();
}

void ZLocalNetwork::ChooseLocalAddress(const std::string& Gateway)
{
    FLocalMAC = "00-00-00-00-00-00";
    FLocalIP = "0.0.0.0";
    // Every adapter is looked at: the last one with an address in the subnet wins, and its first such address.
    for (std::int32_t i = 1; i <= FAdapterCount; ++i) {
        const std::string mac = ValueOf(FAdapters, Format("%4.4dMACAddress", i));
        for (int j = 1; j <= 99; ++j) {
            const std::string ip = ValueOf(FAdapters, Format("%4.4dIPAddress%2.2d", i, j));
            if (ip.empty()) break;
            if (InSameSubnet(ip, ValueOf(FAdapters, Format("%4.4dIPMask%2.2d", i, j)), Gateway)) {
                FLocalIP = ip;
                FLocalMAC = mac;
                break;
            }
        }
    }
}
