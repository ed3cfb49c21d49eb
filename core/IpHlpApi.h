// The network-adapter list: numbered name=value lines for the fixed loopback entry and every adapter of
// the machine, which the service reads at start to find its addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/_VuqConsole.h"

// True when the adapter enumeration is available (it is part of the system's C library here).
bool LoadIpHelper();

// Appends the lines "0001AdapterName=Loopback" ... to list: per entry AdapterName, Description,
// MACAddress, then IPAddressMM and IPMaskMM for each address. Returns the number of entries, the
// loopback entry included. A failed enumeration is logged through logProc (when given) at level 2.
// LoopbackOnly: the list holds the loopback entry alone, so that nothing is sent on the machine's networks.
std::int32_t GetAdapterList(std::vector<std::string>& list, const ZLogProc& logProc, bool LoopbackOnly = false);
