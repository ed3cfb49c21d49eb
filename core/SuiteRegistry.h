// The values under the suite's registry key (kVuqRegistryKey) that more than one program reads, each read
// in one place: the service's account (the tray and the invoke library check their peer against it) and
// the P2PE switch (the service and the tray).
#pragma once

#include <cstdint>

namespace plat {
class Registry;
struct RegResult;
}  // namespace plat

// The account the service runs under: the ServiceAccount value (a DWORD); root (0) when there is no
// registry or the value is missing or cannot be read.
std::uint32_t ReadServiceAccount(plat::Registry* registry);

// Whether encrypting (P2PE) readers are in use: the P2PEEnabled value is the text "Y". False without a
// registry (result is then left alone) or when the read fails; result, when given, receives the read's result.
bool ReadP2PEEnabled(plat::Registry* registry, plat::RegResult* result = nullptr);
