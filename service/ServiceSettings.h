// The service's settings under the suite's key (kVuqRegistryKey) that its threads read: the names of the
// values, and the defaults of those that have one.
#pragma once

#include "core/VuqContract.h"

// The map of COM names to serial devices (see platform/ComPortMap.h; empty: COMn is /dev/ttyS(n-1)).
constexpr const char* kComPortMapValue = "ComPortMap";
// The wedge reader's input device (a udev link by default).
constexpr const char* kKeyboardDeviceValue = "KeyboardReaderDevice";
constexpr const char* kDefaultKeyboardDevice = "/dev/input/vuq-wedge";
// The bounds of an update session (DWORD; absent or 0: a few times the installed folder).
constexpr const char* kUpdateMaxFilesValue = "UpdateMaxFiles";
constexpr const char* kUpdateMaxBytesValue = "UpdateMaxBytes";
// The accounts besides root and the service's own whose gateway on this machine the service takes (see
// service/links/GatewayPeer.h): user ids separated by ";".
constexpr const char* kGatewayAccountsValue = "GatewayAccounts";
