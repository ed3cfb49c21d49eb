// The tray's local server as the main form runs it: started once the key pair exists (the first HASH
// REQUEST can then be answered), stopped and joined with the form, its threads ("TServer", "TServerC")
// taking only connections of the service's account on the first of the ports it can listen on
// (_VuqTrayServerThread.h).
//
// What the connection thread receives is filed in a small bounded queue (kArrivalLimit records; one
// more is dropped with a line, the end of a connection never is) and an event is signalled; the form's
// thread reads the queue in its own event loop, also while a prompt form runs modally, and hands each
// arrival to `take` in the order it came, the texts wiped afterwards. The rest is called on the form's
// thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QSocketNotifier>

#include "core/_VuqApiBuf.h"
#include "platform/Event.h"
#include "platform/OperatorNotices.h"
#include "tray/_VuqTrayServerThread.h"

// A record the server received, or the end of a connection.
struct XTrayArrival {
    std::uint64_t Connection = 0;
    std::string Text;    // the record as text
    bool Ended = false;  // no record: the connection has ended
};

class ZTrayServer {
public:
    static constexpr std::size_t kArrivalLimit = 32;  // records received and not yet taken

    // take: called with what has arrived, oldest first, on the form's thread; notices: where the server
    // tells the operator (no free port), kept alive as long as the server.
    ZTrayServer(std::function<void(std::deque<XTrayArrival>& arrived)> take, plat::OperatorNotices& notices);
    ~ZTrayServer();
    ZTrayServer(const ZTrayServer&) = delete;
    ZTrayServer& operator=(const ZTrayServer&) = delete;

    // Starts the server and waits for its start-up ("TrayServer Failed Startup" at level 0 when that fails).
    void Start(uid_t serviceAccount, std::vector<std::uint16_t> ports, XPeerSocketLookup peerLookup);
    // Stops its threads and joins them; what has not been taken is wiped. Nothing when not started.
    void Stop();

    // The port listened on (0: none).
    std::uint16_t ListeningPort() const;
    // Whether the connection is still the one served.
    bool Serving(std::uint64_t connection);
    // Queues the record for the connection (0: the one served); false when another one is served by now.
    bool SendRecord(const ZVuqApiBuf& record, std::uint64_t connection);
    // Waits until what was queued has been sent, for at most the time.
    void WaitForSent(int milliseconds);

private:
    // On the connection thread.
    void QueueArrival(const ZVuqApiBuf& record, std::uint64_t connection);
    void QueueConnectionEnded(std::uint64_t connection);
    // On the form's thread.
    void TakeArrivals();

    std::function<void(std::deque<XTrayArrival>&)> FTake;
    plat::OperatorNotices& FNotices;
    // Filled by the connection thread under FArrivalLock; FArrivalEvent tells the form's thread.
    std::mutex FArrivalLock;
    std::deque<XTrayArrival> FArrivals;
    plat::Event FArrivalEvent{plat::Event::AutoReset};
    std::unique_ptr<QSocketNotifier> FArrivalNotifier;
    // Last: stopped first, so nothing it calls back into is gone.
    std::unique_ptr<ZTrayServerThread> FThread;
};
