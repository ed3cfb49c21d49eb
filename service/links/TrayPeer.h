// The only tray the tray client links to: the installed tray program, run by the operator of the display
// (the user of the seat's active session named in SeatFile, else one of Accounts) and traced by nobody.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct XTrayPeer {
    std::string Program;
    std::vector<std::uint32_t> Accounts;
    std::string SeatFile;
};
