#include "tray/_VuqTrayServerThread.h"

#include <utility>

#include "core/Format.h"
#include "core/_VuqStream.h"
#include "platform/TcpTable.h"

XPipeServerProfile TrayServerProfile(uid_t serviceAccount, std::vector<std::uint16_t> ports, XTcpTableReader readTable)
{
    XPipeServerProfile profile;
    profile.Ports = std::move(ports);
    profile.PipeSuffix = "C";
    profile.NoPortsMessage = "Failure:  No listen ports available.  Tried 8089, 12109, 42312 and 18766";
    profile.PeerName = "Vuq Service App";
    profile.TransmitName = "TransmitToVuqService";
    profile.EchoFrames = false;
    profile.Trailer = kTrailerTray;
    profile.AcceptPeer = ServiceAccountCheck(serviceAccount, std::move(readTable));
    return profile;
}

XPeerCheck ServiceAccountCheck(uid_t account, XTcpTableReader readTable)
{
    if (!readTable) readTable = [] { return plat::ReadTcpTable(); };
    return [account, readTable](const TSockAddrIn& peer, const TSockAddrIn& local, std::string& why) {
        why = "the owner of the connection is unknown";
        for (const plat::TcpTableEntry& e : readTable()) {
            // The far end's socket has the peer's address as its own and this end's as its remote.
            if (e.local.ip != peer.ip || e.local.port != peer.port || e.remote.ip != local.ip ||
                e.remote.port != local.port)
                continue;
            // A peer that has closed its end leaves a socket of no account's (shown as account 0).
            if (e.state != plat::kTcpEstablished)
                why = Format("the connection has ended before it was taken (state %2.2X)", e.state);
            else if (e.inode == 0)
                why = "the connection's far end is no open socket";
            else if (e.uid != account)
                why = Format("the connection belongs to account %u, not to the service's account %u",
                             static_cast<unsigned>(e.uid), static_cast<unsigned>(account));
            else
                return true;
        }
        return false;
    };
}
