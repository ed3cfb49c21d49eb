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
    // How the tray client's answer to a connect request begins when the listener there is not that tray.
    static constexpr const char* kRefusedText = "Refused the peer";
};
