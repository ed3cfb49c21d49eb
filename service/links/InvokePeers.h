// Who may start a transaction through the invoke server: root, the display's operator (the user of the
// seat's active session named in SeatFile, else one of OperatorAccounts) and the accounts of Accounts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct XInvokePeers {
    std::vector<std::uint32_t> OperatorAccounts;  // TrayAccounts: the operator when no session is active
    std::vector<std::uint32_t> Accounts;          // InvokeAccounts: a POS that runs under an account of its own
    std::string SeatFile;
};
