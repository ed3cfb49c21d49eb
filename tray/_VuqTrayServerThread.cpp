#include "tray/_VuqTrayServerThread.h"

#include <utility>

#include "core/Format.h"
#include "core/_VuqStream.h"

XPipeServerProfile TrayServerProfile(uid_t serviceAccount, std::vector<std::uint16_t> ports, XPeerSocketLookup lookup)
{
    XPipeServerProfile profile;
    profile.Ports = std::move(ports);
    profile.PipeSuffix = "C";
    profile.NoPortsMessage = "Failure:  No listen ports available.  Tried 8089, 12109, 42312 and 18766";
    profile.PeerName = "Vuq Service App";
    profile.TransmitName = "TransmitToVuqService";
    profile.EchoFrames = false;
    profile.Trailer = kTrailerTray;
    profile.AcceptPeer = ServiceAccountCheck(serviceAccount, std::move(lookup));
    return profile;
}

XPeerCheck ServiceAccountCheck(uid_t account, XPeerSocketLookup lookup)
{
    return PeerAccountCheck(
        [account](std::uint32_t uid, std::string& why) {
            if (uid == account) return true;
            why = Format("the connection belongs to account %u, not to the service's account %u",
                         static_cast<unsigned>(uid), static_cast<unsigned>(account));
            return false;
        },
        std::move(lookup));
}
