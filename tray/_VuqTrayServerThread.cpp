#include "tray/_VuqTrayServerThread.h"

#include <utility>

#include "core/Format.h"
#include "core/_VuqStream.h"
#include "platform/TcpTable.h"

XPipeServerProfile TrayServerProfile(uid_t serviceAccount, std::vector<std::uint16_t> ports)
{
    XPipeServerProfile profile;
    profile.Ports = std::move(ports);
    profile.PipeSuffix = "C";
    profile.NoPortsMessage = "Failure:  No listen ports available.  Tried 8089, 12109, 42312 and 18766";
    profile.PeerName = "Vuq Service App";
    profile.TransmitName = "TransmitToVuqService";
    profile.EchoFrames = false;
    profile.Trailer = kTrailerTray;
    profile.AcceptPeer = ServiceAccountCheck(serviceAccount);
    return profile;
}

XPeerCheck ServiceAccountCheck(uid_t account)
{
    return [account](const TSockAddrIn& peer, const TSockAddrIn& local, std::string& why) {
        // The far end's socket has the peer's address as its own and this end's as its remote.
        for (const plat::TcpTableEntry& e : plat::ReadTcpTable()) {
            if (e.local.ip != peer.ip || e.local.port != peer.port || e.remote.ip != local.ip ||
                e.remote.port != local.port)
                continue;
            if (e.uid == account) return true;
            why = Format("the connection belongs to account %u, not to the service's account %u",
                         static_cast<unsigned>(e.uid), static_cast<unsigned>(account));
            return false;
        }
        why = "the owner of the connection is unknown";
        return false;
    };
}
