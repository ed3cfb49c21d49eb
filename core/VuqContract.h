// What the suite's programs agree on: the constants that more than one program uses.
#pragma once

// The suite's key in the machine registry: the service's settings, and the installation path that the set-up
// records and the launcher reads.
constexpr const char* kVuqRegistryKey = "HKLM\\SOFTWARE\\Tarvix Corporation\\Vuq";
