#include "service/links/InvokeServerThread.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/Format.h"
#include "platform/LoginSeat.h"

std::vector<std::uint32_t> AllowedInvokeAccounts(const XInvokePeers& Peers)
{
    std::vector<std::uint32_t> accounts{0};
    if (const std::optional<std::uint32_t> user = plat::SeatActiveUser(Peers.SeatFile))
        accounts.push_back(*user);
    else
        accounts.insert(accounts.end(), Peers.OperatorAccounts.begin(), Peers.OperatorAccounts.end());
    accounts.insert(accounts.end(), Peers.Accounts.begin(), Peers.Accounts.end());
    return accounts;
}

XPipeServerProfile InvokeServerProfile(XInvokePeers Peers, std::vector<std::uint16_t> Ports, XPeerSocketLookup Lookup)
{
    XPipeServerProfile profile;
    profile.Ports = std::move(Ports);
    profile.PipeSuffix = "P";
    profile.NoPortsMessage = "Failure:  No listen ports available.  Tried 9187 and 30913";
    profile.PeerName = "Vuq Trigger DLL";
    profile.TransmitName = "TransmitToVuqTriggerDLL";
    profile.EchoFrames = true;
    // The seat is read at each connection: the operator changes with the active session.
    profile.AcceptPeer = PeerAccountCheck(
        [Peers = std::move(Peers)](std::uint32_t Account, std::string& Why) {
            const std::vector<std::uint32_t> allowed = AllowedInvokeAccounts(Peers);
            if (std::find(allowed.begin(), allowed.end(), Account) != allowed.end()) return true;
            Why = Format("the connection belongs to account %u, which is not the operator's, root's or one of "
                         "InvokeAccounts",
                         static_cast<unsigned>(Account));
            return false;
        },
        std::move(Lookup));
    return profile;
}

ZInvokeServerThread::ZInvokeServerThread(const std::string& Name, XRecordCallback Callback,
                                         plat::OperatorNotices* Notices, XPipeServerProfile Profile)
    : ZPipeServerThread(Name, std::move(Callback), std::move(Profile), Notices)
{
}

// The thread ends here, while the pipe kind made by CreatePipe is still this class's.
ZInvokeServerThread::~ZInvokeServerThread() { TerminateAndWait(); }

std::unique_ptr<ZPipeThread> ZInvokeServerThread::CreatePipe(const std::string& Name)
{
    return std::make_unique<ZInvokePipeThread>(Name, FServer, 1);
}
