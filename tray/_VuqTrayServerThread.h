// The tray's local server, to which the service's tray client connects: the listener "TServer" on
// 127.0.0.1, on the first of 8089, 12109, 42312 and 18766 that it can listen on, and its connection thread
// "TServerC". Every record from the service goes to the receive routine of its owner (ZTrayServer,
// TrayServer.h), told the number of the connection it came on; the main form's answers go back through
// SendRecord as frames with the tray's trailer 0xAE, in sends of at most 512 bytes. Nothing is echoed.
//
// Only the service may connect: a connection is taken only when the kernel shows its far end as an
// established socket, still open (a socket whose file was closed has inode 0 and shows account 0), of the
// service's account. This is decided before any byte of it is read; a refused connection is closed
// unread, and the connection being served goes on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "core/VuqContract.h"
#include "core/_VuqPipeServer.h"

// The ports, names and texts of the tray's server; only connections from the account may be served.
XPipeServerProfile TrayServerProfile(uid_t serviceAccount,
                                     std::vector<std::uint16_t> ports = {kTrayPorts.begin(), kTrayPorts.end()},
                                     XPeerSocketLookup lookup = {});

// The check of a connection's far end: an established, open socket of the account.
XPeerCheck ServiceAccountCheck(uid_t account, XPeerSocketLookup lookup = {});

// The connection thread needs nothing beyond the shared one.
using ZTrayPipeThread = ZPipeThread;

class ZTrayServerThread : public ZPipeServerThread<ZVuqBaseThread> {
public:
    ZTrayServerThread(const std::string& Name, XConnectionRecordCallback Callback, XPipeServerProfile Profile,
                      plat::OperatorNotices* Notices = nullptr)
        : ZPipeServerThread(Name, std::move(Callback), std::move(Profile), Notices)
    {
    }

    // From the main form's thread: queues the record for the service. With a connection number, only while
    // that connection is still the one served.
    bool SendRecord(const ZVuqApiBuf& Record, std::uint64_t Connection = 0)
    {
        return FServer.SendRecord(Record, Connection);
    }
    // Whether the connection is still the one served and has not ended.
    bool Serving(std::uint64_t Connection) { return FServer.Serving(Connection); }
    // Bytes queued and not yet sent.
    std::size_t PendingTxBytes() { return FServer.PendingTxBytes(); }
};
