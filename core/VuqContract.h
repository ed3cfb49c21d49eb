// What the suite's programs agree on: the constants that more than one of them uses (the service, the tray,
// the invoke library, the launcher and the set-up).
#pragma once

#include <array>
#include <cstdint>

// The suite's key in the machine registry: the service's and the tray's settings, and the installation path
// that the set-up records and the launcher reads.
constexpr const char* kVuqRegistryKey = "HKLM\\SOFTWARE\\Tarvix Corporation\\Vuq";

// The tray's server on 127.0.0.1: the ports in the order the tray tries to listen on them and the service
// looks for it.
constexpr std::array<std::uint16_t, 4> kTrayPorts = {8089, 12109, 42312, 18766};

// The service's invoke server on 127.0.0.1, which the invoke library calls: the port, and the one the
// server takes when the first is in use.
constexpr std::uint16_t kInvokePort = 9187;
constexpr std::uint16_t kInvokeAltPort = 30913;

// The trailer byte after ETX of each sender's frames (receivers skip it unread).
constexpr unsigned char kTrailerService = 0xBE;    // the service's gateway and tray clients
constexpr unsigned char kTrailerTray = 0xAE;       // the tray
constexpr unsigned char kTrailerInvoke = 0xAB;     // the invoke library
constexpr unsigned char kTrailerBroadcast = 0xAD;  // the discovery datagram
