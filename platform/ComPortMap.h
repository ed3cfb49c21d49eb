// The serial devices that COM port names stand for on this machine. A COM name is "COM" (any case) and a
// number from 1 to 256 without leading zeros. Without a map, COMn is the kernel's n-th UART, /dev/ttyS(n-1).
// A map text replaces that default: entries "COMn=/dev/<device>" separated by ";" (blanks around a name or a
// device are ignored); only the names it lists are serial ports then. A device must lie below /dev (a
// normalised absolute path, no ".." part); an entry that is not of this form maps nothing.
#pragma once

#include <optional>
#include <string>

namespace plat {

// The device for a COM name; nothing for any other text, or for a name the map does not list.
std::optional<std::string> ComPortDevice(const std::string& comName, const std::string& mapText);

}  // namespace plat
