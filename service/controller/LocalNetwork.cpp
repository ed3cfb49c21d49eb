#include "service/controller/LocalNetwork.h"

#include <array>
#include <cstdint>

#include "core/Format.h"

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

std::string XLocalNetwork::BroadcastAddressOf(const std::string& IP, const std::string& Mask)
{
    std::array<std::uint8_t, 4> ip = AddressBytes(IP), mask = AddressBytes(Mask), out{};
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((ip[i] & mask[i]) | ~mask[i]);
    return DottedText(out);
}

bool XLocalNetwork::InSameSubnet(const std::string& IP, const std::string& Mask, const std::string& Other)
{
    std::array<std::uint8_t, 4> ip = AddressBytes(IP), mask = AddressBytes(Mask), other = AddressBytes(Other);
    for (int i = 0; i < 4; ++i) {
        ip[i] &= mask[i];
        other[i] &= mask[i];
    }
    return ip == other;
}
