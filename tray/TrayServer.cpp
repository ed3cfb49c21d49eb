#include "tray/TrayServer.h"

#include <QThread>

#include <utility>

#include "core/SecureWipe.h"
#include "core/_VuqBaseThread.h"
#include "core/_VuqClasses.h"
#include "core/_VuqConsole.h"

ZTrayServer::ZTrayServer(std::function<void(std::deque<XTrayArrival>& arrived)> take, plat::OperatorNotices& notices)
    : FTake(std::move(take)), FNotices(notices)
{
}

ZTrayServer::~ZTrayServer() { Stop(); }

void ZTrayServer::Start(uid_t serviceAccount, std::vector<std::uint16_t> ports, XPeerSocketLookup peerLookup)
{
    FArrivalNotifier = std::make_unique<QSocketNotifier>(FArrivalEvent.Fd(), QSocketNotifier::Read);
    QObject::connect(FArrivalNotifier.get(), &QSocketNotifier::activated, [this] { TakeArrivals(); });
    XPipeServerProfile profile = TrayServerProfile(serviceAccount, std::move(ports), std::move(peerLookup));
    profile.ConnectionEnded = [this](std::uint64_t connection) { QueueConnectionEnded(connection); };
    FThread = std::make_unique<ZTrayServerThread>(
        "TServer", [this](const ZVuqApiBuf& record, std::uint64_t connection) { QueueArrival(record, connection); },
        std::move(profile), &FNotices);
    FThread->Resume();
    if (!FThread->WaitForStartup()) WriteLog("Main", "TrayServer Failed Startup", llError);
}

void ZTrayServer::Stop()
{
    if (FThread) {
        ZTrayServerThread& thread = *FThread;
        if (thread.Started() && thread.GetState() != XThreadState::Halted && !thread.Ended()) StopThread(thread);
        // Joined before it is freed (it stops and joins the connection thread first), however the wait ended.
        thread.WaitFor();
        FThread.reset();
    }
    FArrivalNotifier.reset();
    for (XTrayArrival& a : FArrivals) SecureWipe(a.Text);
    FArrivals.clear();
}

std::uint16_t ZTrayServer::ListeningPort() const { return FThread ? FThread->ListeningPort() : 0; }

bool ZTrayServer::Serving(std::uint64_t connection) { return FThread && FThread->Serving(connection); }

bool ZTrayServer::SendRecord(const ZVuqApiBuf& record, std::uint64_t connection)
{
    return FThread && FThread->SendRecord(record, connection);
}

void ZTrayServer::WaitForSent(int milliseconds)
{
    TDeadline deadline;
    SetDeadlineMs(deadline, static_cast<std::uint16_t>(milliseconds));
    while (FThread && FThread->PendingTxBytes() > 0 && !DeadlinePassed(deadline)) QThread::msleep(10);
}

void ZTrayServer::QueueArrival(const ZVuqApiBuf& record, std::uint64_t connection)
{
    XTrayArrival arrival{connection, record.SaveToText()};
    bool full = false;
    {
        std::lock_guard<std::mutex> guard(FArrivalLock);
        full = FArrivals.size() >= kArrivalLimit;
        if (!full) FArrivals.push_back(std::move(arrival));
    }
    if (full) {
        WriteLog("Main", "Too many records waiting: " + record.ShortTrace("Rx") + " dropped", llError);
        SecureWipe(arrival.Text);
    }
    FArrivalEvent.Set();
}

void ZTrayServer::QueueConnectionEnded(std::uint64_t connection)
{
    {
        // Kept however many records wait: the end of a connection is never dropped.
        std::lock_guard<std::mutex> guard(FArrivalLock);
        FArrivals.push_back(XTrayArrival{connection, std::string(), true});
    }
    FArrivalEvent.Set();
}

void ZTrayServer::TakeArrivals()
{
    FArrivalEvent.TryTake();
    std::deque<XTrayArrival> arrived;
    {
        std::lock_guard<std::mutex> guard(FArrivalLock);
        arrived.swap(FArrivals);
    }
    FTake(arrived);
    for (XTrayArrival& a : arrived) SecureWipe(a.Text);
}
