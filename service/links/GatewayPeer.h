// Who may be the gateway when it is on this machine itself. The gateway protocol is unauthenticated, so any
// host of the store's network can answer a discovery probe or listen where the gateway is stored (a known
// weakness); another account of this workstation could do the same from 127.0.0.1 or one of the machine's
// own addresses, and that is told apart. A discovery answer sent from one of this machine's addresses (see
// plat::IsLocalAddress), and a gateway listening at one, count only when the socket the kernel shows there
// belongs to root, to the service's own account or to one of the accounts of the registry string
// GatewayAccounts (user ids separated by ";"; the sandbox and the tests name their gateway emulator's). The
// socket is found by its addresses through sock_diag, at a cost that does not grow with the machine's
// sockets. Addresses of other hosts are taken as they come.
//
// Immutable once made; any thread may ask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Sockets.h"

class XGatewayPeer {
public:
    // Accounts: the GatewayAccounts setting's text (empty: root and the service's account alone).
    explicit XGatewayPeer(const std::string& Accounts = "");

    // The parts of the setting that are no user id, which are left out.
    const std::vector<std::string>& LeftOut() const { return FLeftOut; }
    // A discovery answer from Sender, received on the socket bound at Receiver: false, with why, when
    // Sender is this machine's and the sending socket is no allowed account's (or is gone).
    bool AnswerAllowed(const plat::InetAddress& Sender, const plat::InetAddress& Receiver, std::string& Why) const;
    // A gateway at Gateway: false, with why, when Gateway is this machine's and what listens there is no
    // allowed account's (or nothing listens).
    bool ListenerAllowed(const plat::InetAddress& Gateway, std::string& Why) const;

private:
    bool Allowed(std::uint32_t Account) const;

    std::vector<std::uint32_t> FAccounts;
    std::vector<std::string> FLeftOut;
};
