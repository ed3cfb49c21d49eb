#include "service/links/GatewayPeer.h"

#include <algorithm>

#include "core/Format.h"
#include "platform/FileTrust.h"
#include "platform/NetAdapters.h"
#include "platform/SocketDiag.h"
#include "service/SettingList.h"

namespace {

std::string EndText(const plat::InetAddress& a) { return Format("%s:%d", plat::AddressText(a.ip).c_str(), a.port); }

}  // namespace

XGatewayPeer::XGatewayPeer(const std::string& Accounts)
{
    FAccounts = AccountsSetting(Accounts, [this](const std::string& part) { FLeftOut.push_back(part); });
    FAccounts.push_back(0);
    FAccounts.push_back(static_cast<std::uint32_t>(plat::EffectiveUser()));
}

bool XGatewayPeer::Allowed(std::uint32_t Account) const
{
    return std::find(FAccounts.begin(), FAccounts.end(), Account) != FAccounts.end();
}

bool XGatewayPeer::AnswerAllowed(const plat::InetAddress& Sender, const plat::InetAddress& Receiver,
                                 std::string& Why) const
{
    if (!plat::IsLocalAddress(Sender.ip)) return true;
    // The sender's socket is the one a datagram from the receiving socket back to the sender would reach.
    const auto socket = plat::SocketReceiving(plat::DiagProtocol::Udp, Receiver, Sender);
    if (!socket) {
        Why = "no socket of this machine's is bound at " + EndText(Sender);
        return false;
    }
    if (Allowed(socket->uid)) return true;
    Why = Format("the socket at %s belongs to account %u, not to an allowed one", EndText(Sender).c_str(), socket->uid);
    return false;
}

bool XGatewayPeer::ListenerAllowed(const plat::InetAddress& Gateway, std::string& Why) const
{
    if (!plat::IsLocalAddress(Gateway.ip)) return true;
    const auto socket = plat::ListenerAt(Gateway);
    if (!socket) {
        Why = "no listener of this machine's is found at " + EndText(Gateway);
        return false;
    }
    if (Allowed(socket->uid)) return true;
    Why = Format("the listener at %s belongs to account %u, not to an allowed one", EndText(Gateway).c_str(),
                 socket->uid);
    return false;
}
