// A local server of one connection at a time: a listener thread on 127.0.0.1 and the connection thread
// (the "pipe") that it creates and hands each accepted socket to. The pipe cuts the received bytes into
// frames, parses each into a record for the owner's callback and sends what its transmit queue holds.
// The service's invoke server and the tray's server are this pair with their own profile: ports, names,
// texts, whether each frame is returned as it came, the trailer of the frames the owner sends, and whether
// a connection's peer must pass a check before it is served.
//
// Connections are numbered from 1 in the order the pipe takes them. The owner's records may be tied to
// the connection they answer: such a record is sent only while that connection is the one being served.
// A connection has ended once its peer has closed it (or it failed) or it was dropped for a newer one;
// the owner can ask whether a connection still serves, and be told when one ends.
//
// Listener states: 15, 16 (starts the pipe and waits for it to be free), 26 (listening), 28 (handling a
// pending connection), 201 (pause before the pipe is started again), 17, 18, 23. Pipe states: 15, 16, 27
// (free), 21 (serving), 29 (dropping its connection on request), 17, 23.
//
// The state hands the connection (socket, streams, record) over. Only ServerAccept, on the listener's
// thread, moves the pipe from 27 to 21; only the pipe moves it back, at the top of its loop, once the
// peer has ended the connection or the listener has asked for it to be dropped. So while it is 21 the
// connection is the pipe's without a lock, and socket events seen inside a pause are only noted. The
// connection lock keeps ServerAccept apart from the pipe's moves to 27, its socket events and what it
// does while free; it is never held across the owner's callback or a pause.
//
// A send step gives up when the peer takes nothing for the profile's stall time, or its queue passes
// the profile's limit while the peer's window is full: the queue is discarded and the connection kept.
// Before a connection is dropped for a newer one, what is queued for it is sent, for at most 250 ms; the
// frames it sent that were not yet handed over are dropped with it. So with the echo, a frame comes
// back exactly when the owner has taken it (unless the peer reads nothing).
//
// The lines about a connection itself (its accept, socket events, bytes, close) are written for the first
// connections of a burst only; those of the others are counted into one line (see ZConnectionBurst), so
// that any local process connecting in a loop cannot fill the log.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ConnectionBurst.h"
#include "core/_VuqApiBuf.h"
#include "core/_VuqBaseThread.h"
#include "core/_VuqClasses.h"
#include "core/_VuqStream.h"
#include "core/_VuqWSockTomes.h"
#include "platform/Event.h"
#include "platform/SocketDiag.h"

namespace plat {
class OperatorNotices;
class Window;
}  // namespace plat

// The owner's handling of one received record, on the pipe's thread; it copies what it needs.
using XRecordCallback = std::function<void(const ZVuqApiBuf& Record)>;
// The same, told the number of the connection the record came on.
using XConnectionRecordCallback = std::function<void(const ZVuqApiBuf& Record, std::uint64_t Connection)>;
// Whether the peer of a connection just accepted may be served (the peer's and the connection's own
// address); false with a reason refuses it.
using XPeerCheck = std::function<bool(const TSockAddrIn& Peer, const TSockAddrIn& Local, std::string& Why)>;
// Where a peer check finds the socket at a connection's far end: the one socket a packet From this end To
// the peer reaches (the kernel's answer, plat::SocketReceiving, by default; tests give their own).
using XPeerSocketLookup =
    std::function<std::optional<plat::DiagSocket>(const TSockAddrIn& From, const TSockAddrIn& To)>;
// Whether connections of an account may be served; false with a reason refuses them.
using XAccountRule = std::function<bool(std::uint32_t Account, std::string& Why)>;
// The check that a connection's far end is an established, open socket (one whose file was closed has inode 0
// and shows account 0) of an account the rule allows. It asks for that one socket, so its cost does not grow
// with the machine's sockets.
XPeerCheck PeerAccountCheck(XAccountRule Allowed, XPeerSocketLookup Lookup = {});

struct XPipeServerProfile {
    std::vector<std::uint16_t> Ports;  // tried in this order
    std::string PipeSuffix;            // appended to the listener's name for the pipe's
    std::string NoPortsMessage;        // told to the operator when no port can be listened on
    std::string PeerName;              // in the receive line: "... from <PeerName>"
    std::string TransmitName;          // the send step's name in its log lines
    bool EchoFrames = false;           // each received frame is queued back after the callback
    unsigned char Trailer = 0;         // the trailer of the frames of records the owner sends
    // When set, a waiting connection is accepted and checked before it may replace the one being served;
    // a refused one is closed and the connection being served goes on undisturbed.
    XPeerCheck AcceptPeer;
    // When set, told on the pipe's thread of each connection that has ended, after its last records.
    std::function<void(std::uint64_t Connection)> ConnectionEnded;
    // Bounds of a send step while the peer's window is full (see above).
    std::uint16_t SendStallMs = 10000;
    std::size_t TxQueueLimit = 1024 * 1024;
};

constexpr std::int32_t kListenerPause = 201;  // the listener's pause before it starts the pipe again

class ZPipeListener;

class ZPipeThread : public ZVuqBaseThread {
public:
    ZPipeThread(const std::string& Name, ZPipeListener& Server, std::int32_t PipeNumber);
    ~ZPipeThread() override;

    // On the listener's thread, while the pipe is free: accepts the pending connection; 0, or 3 when the
    // accept failed. Logged: the connection's lines are written (else only counted).
    std::int32_t ServerAccept(TSocket Listener, bool Logged = true);
    // The same for a connection the listener has already accepted (and checked).
    void TakeConnection(TSocket Accepted, const TSockAddrIn& Peer, bool Logged = true);
    // The number of the connection taken last (0 before the first).
    std::uint64_t ConnectionNumber() const { return FConnectionNumber.load(); }
    // Whether the connection is the one being served and has not ended (its peer has not closed it).
    bool Serving(std::uint64_t Connection) const { return Connection != 0 && FServing.load() == Connection; }
    // From any thread: frames the record with the profile's trailer and queues it for sending, then wakes
    // the pipe. With a connection number other than 0 the record is queued only while that connection is
    // the current one (false otherwise).
    bool QueueRecord(const ZVuqApiBuf& Record, std::uint64_t Connection = 0);
    // Bytes waiting to be sent.
    std::size_t PendingTxBytes();
    std::string GetPeerAddress();
    // Asks the pipe to drop its current connection.
    void RequestDisconnect();
    // On the listener's thread: waits until the pipe is free (true), the deadline passes or the caller
    // is terminated (false), dispatching the caller's messages meanwhile.
    bool WaitFree(TDeadline Deadline, ZVuqBaseThread& Caller);

protected:
    std::int32_t InitThread() override;
    void ProcessTask() override;
    void DoneThread() override;

    // The queue of bytes to send; its lock is held while it changes.
    ZVuqStream FTxStream;

private:
    void ServeConnection();
    // A line about the connection itself: written, or only counted (see the class comment); and the
    // same for the wake-up its events give.
    void ConnectionLog(const std::string& Text);
    void ConnectionWake();
    // Drops the connection the listener asked to drop (nothing when an accept has cleared the request).
    void DisconnectNow();
    std::intptr_t SocketWndProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    // One read; false when nothing more can be read now (FPeerEnded is set when the connection ended).
    bool ReceiveData();
    void ProcessRxStream();
    bool TxPending();
    // One send step, giving up at GiveUp while the socket stays full (and on a disconnect request when
    // asked to); true when bytes were sent.
    bool Transmit(TDeadline GiveUp, bool EndOnDisconnect);
    // Before a drop: sends what is queued, for at most a short while.
    void FlushBeforeDrop();
    // While free: a queue left over is discarded, as a send on no socket.
    void DiscardUnsent();
    // The peer has closed the connection or it failed: it no longer serves.
    void PeerEnded();
    // The peer has ended the connection: what it sent is handed over, the socket freed, the pipe free.
    void EndConnection();
    // Tells the owner that the connection has ended.
    void TellEnded(std::uint64_t Connection);
    // Closes the connection's socket (shut down first when the pipe ends) and forgets its peer.
    void FreeSocket(bool ShutDown = false);
    // Empties both queues, the transmit queue under its lock.
    // Empties both queues; a new connection also gets the next connection number.
    void ClearStreams(bool NewConnection = false);
    // State 27, told to a listener waiting for it.
    void BecomeFree();

    ZPipeListener& FServer;
    const std::int32_t FPipeNumber;
    std::string FPeerAddress;  // under FConnectionLock
    TSocket FSocket = INVALID_SOCKET;
    std::unique_ptr<plat::Window> FWindow;
    std::atomic<plat::Hwnd> FWindowHandle{0};
    std::atomic<bool> FDisconnectRequest{false};
    std::atomic<bool> FLogConnection{true};  // the current connection's lines are written
    bool FPeerEnded = false;                 // the peer closed or the connection failed; on the pipe's thread only
    plat::Event FFreeEvent{plat::Event::AutoReset};
    ZVuqStream FRxStream;
    ZVuqApiBuf FRecord;
    // Keeps an accept on the listener's thread apart from the pipe's drop and end of a connection and
    // from its socket's events.
    ZCriticalSection FConnectionLock;
    // Counted under the transmit queue's lock, so a record tied to a connection never lands in the queue
    // of the next one.
    std::atomic<std::uint64_t> FConnectionNumber{0};
    // The number of the connection being served, 0 from the moment it ends.
    std::atomic<std::uint64_t> FServing{0};
};

// The listener's work, done on the thread that hosts it (a ZVuqBaseThread of the owner's kind, so that
// each program can give its listener the base its owner drives).
class ZPipeListener {
public:
    using XPipeMaker = std::function<std::unique_ptr<ZPipeThread>(const std::string& Name)>;
    // Notices may be empty: the message is then only logged. The pipe maker gives the pipe's kind.
    ZPipeListener(ZVuqBaseThread& Host, XConnectionRecordCallback Callback, XPipeServerProfile Profile,
                  plat::OperatorNotices* Notices, XPipeMaker MakePipe);
    ~ZPipeListener();
    ZPipeListener(const ZPipeListener&) = delete;
    ZPipeListener& operator=(const ZPipeListener&) = delete;

    const XPipeServerProfile& Profile() const { return FProfile; }
    // The port listened on, 0 while none.
    std::uint16_t ListeningPort() const { return FListeningPort.load(); }
    // The connections' line counter.
    ZConnectionBurst& Burst() { return FBurst; }
    // Hands a record to the owner (on the pipe's thread).
    void DeliverRecord(const ZVuqApiBuf& Record, std::uint64_t Connection);
    // The pipe while it exists (the listener replaces it only in states 16 and 201).
    ZPipeThread* Pipe() const { return FPipe.get(); }
    // From any thread: the pipe's QueueRecord and PendingTxBytes (false and 0 while there is no pipe).
    bool SendRecord(const ZVuqApiBuf& Record, std::uint64_t Connection = 0);
    std::size_t PendingTxBytes();
    // From any thread: the pipe's Serving (false while there is no pipe).
    bool Serving(std::uint64_t Connection);

    // The host thread's steps.
    void InitThread();
    void ProcessTask();
    // Stops the pipe before the listener ends, so no record reaches an owner that has gone.
    void DoneThread();

private:
    // Listens on the port and serves until the thread is terminated (true); false when it cannot listen
    // there. Quiet: the lines of an attempt that fails are not written (a retry while no port is free).
    bool ListenSocket(std::uint16_t Port, bool Quiet = false);
    // No port could be had: told once, then a line a minute while it lasts; the ports are tried again
    // after a pause.
    void NoPortsLeft();
    // Accepts the waiting connection and puts its peer to the profile's check; false (the connection
    // closed) when it is refused or the accept failed.
    bool AcceptCheckedPeer(TSocket& Accepted, TSockAddrIn& Peer);
    void CloseListenSocket();
    // Frees the pipe, under the lock that SendRecord takes.
    void ReleasePipe();
    bool KillPipeThread();
    void Log(const std::string& Text) { FHost.Log(Text, llError); }

    ZVuqBaseThread& FHost;
    XConnectionRecordCallback FCallback;
    const XPipeServerProfile FProfile;
    plat::OperatorNotices* FNotices;
    XPipeMaker FMakePipe;
    std::string FListenAddress;
    TSocket FSocket = INVALID_SOCKET;
    std::unique_ptr<ZPipeThread> FPipe;  // changed under FPipeLock, on the host's thread only
    std::mutex FPipeLock;
    bool FAttached = false;
    std::atomic<std::uint16_t> FListeningPort{0};
    ZConnectionBurst FBurst;
    // Since when no port could be had (0: listening, or not yet tried), and when that was last logged.
    std::int64_t FNoPortsSinceNs = 0, FNoPortsLoggedNs = 0;
};

// A listener thread on the base TBase (ZVuqBaseThread or a class derived from it).
template <class TBase>
class ZPipeServerThread : public TBase {
public:
    ZPipeServerThread(const std::string& Name, XConnectionRecordCallback Callback, XPipeServerProfile Profile,
                      plat::OperatorNotices* Notices)
        : TBase(Name),
          FServer(*this, std::move(Callback), std::move(Profile), Notices,
                  [this](const std::string& pipeName) { return CreatePipe(pipeName); })
    {
    }
    ZPipeServerThread(const std::string& Name, XRecordCallback Callback, XPipeServerProfile Profile,
                      plat::OperatorNotices* Notices)
        : ZPipeServerThread(Name,
                            XConnectionRecordCallback(
                                [callback = std::move(Callback)](const ZVuqApiBuf& Record, std::uint64_t) {
                                    if (callback) callback(Record);
                                }),
                            std::move(Profile), Notices)
    {
    }
    // Stops the thread (and with it the pipe) if the owner has not; owners terminate and wait first.
    ~ZPipeServerThread() override
    {
        if (this->Started() && !this->Ended()) {
            this->Terminate();
            this->WaitFor();
        }
    }

    std::uint16_t ListeningPort() const { return FServer.ListeningPort(); }
    const XPipeServerProfile& Profile() const { return FServer.Profile(); }

protected:
    std::int32_t InitThread() override
    {
        std::int32_t result = TBase::InitThread();
        if (result == 1) FServer.InitThread();
        return result;
    }
    void ProcessTask() override { FServer.ProcessTask(); }
    void DoneThread() override
    {
        FServer.DoneThread();
        TBase::DoneThread();
    }
    // The pipe of this server (a derived server may make its own kind).
    virtual std::unique_ptr<ZPipeThread> CreatePipe(const std::string& Name)
    {
        return std::make_unique<ZPipeThread>(Name, FServer, 1);
    }

    ZPipeListener FServer;
};
