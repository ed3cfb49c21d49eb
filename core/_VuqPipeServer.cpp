#include "core/_VuqPipeServer.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "core/TextHelpers.h"
#include "core/_VuqConsole.h"
#include "core/_VuqWSockCommon.h"
#include "core/_VuqWinSockets.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/OperatorNotices.h"

namespace {

constexpr std::int32_t kReadBlock = 20480;
constexpr std::size_t kSendChunk = 512;
constexpr std::uint16_t kPipeStartSeconds = 12;
constexpr std::uint16_t kPipeFreeSeconds = 12;
constexpr std::uint16_t kPipeRetrySeconds = 10;
constexpr std::uint16_t kPortRetrySeconds = 10;  // trying the ports again while none can be had
constexpr std::int64_t kNoPortsLogSeconds = 60;  // a line about it at most this often
constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int32_t kSelectMs = 10000;
constexpr std::int32_t kDropFlushMs = 250;  // sending what is queued before a drop
const char* const kSocketsUser = "Listen";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The text of the calling thread's last socket error.
std::string ErrorText() { return ZWinSockets::GetSocketErrorTextNo(WSAGetLastError()); }

}  // namespace

// --- the pipe ---

ZPipeThread::ZPipeThread(const std::string& Name, ZPipeListener& Server, std::int32_t PipeNumber)
    : ZVuqBaseThread(Name),
      FTxStream(Name + "Tx"),
      FServer(Server),
      FPipeNumber(PipeNumber),
      FRxStream(Name + "Rx"),
      FConnectionLock(Name + ".cs")
{
}

ZPipeThread::~ZPipeThread()
{
    // The thread must be gone before the members its code uses.
    TerminateAndWait();
}

std::int32_t ZPipeThread::InitThread()
{
    std::int32_t result = ZVuqBaseThread::InitThread();
    if (result != 1) return result;
    FSocket = INVALID_SOCKET;
    FWindow = std::make_unique<plat::Window>(
        [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return SocketWndProc(m, w, l); });
    FWindowHandle.store(FWindow->Handle());
    return 1;
}

void ZPipeThread::ProcessTask()
{
    switch (GetState()) {
    case XThreadState::Holding: SetState(XThreadState::Startup); break;
    case XThreadState::Startup: BecomeFree(); break;
    case XThreadState::Down: SetState(XThreadState::Halted); break;
    case XThreadState::Halted: break;
    case XThreadState::WaitConnect: {
        SetStatusText("");
        std::int32_t r = WaitEvent(30000);
        if (r == weWakeUp && FDisconnectRequest.load()) SetState(XThreadState::Disconnect);
        if (r == weTerminated) SetState(XThreadState::Down);
        break;
    }
    // DisconnectNow leaves the pipe free; a second move to free could undo an accept made since.
    case XThreadState::Disconnect: DisconnectNow(); break;
    case XThreadState::Process:
        ServeConnection();
        BecomeFree();
        break;
    default: Log("Unknown State " + std::to_string(GetState()) + " " + Quoted(GetStateText()), llError); break;
    }
}

void ZPipeThread::ServeConnection()
{
    while (!Terminated()) {
        SleepAndPump(0);
        if (GetState() != XThreadState::Process) {
            // A request for a connection that has ended meanwhile still leaves the pipe free.
            if (FDisconnectRequest.load()) DisconnectNow();
            DiscardUnsent();
            WaitEvent(250);
            continue;
        }
        if (FDisconnectRequest.load()) {
            FlushBeforeDrop();
            DisconnectNow();
            continue;
        }
        if (FPeerEnded) {
            EndConnection();
            continue;
        }
        bool busy = false;
        if (!FRxStream.Empty()) {
            busy = true;
            ProcessRxStream();
        }
        if (TxPending()) {
            busy = true;
            Transmit(plat::DeadlineAfterMs(FServer.Profile().SendStallMs), true);
        }
        if (!busy) WaitEvent(250);
    }
}

void ZPipeThread::ConnectionLog(const std::string& Text)
{
    if (FLogConnection.load())
        Log(Text, llError);
    else
        FServer.Burst().CountLine();
}

void ZPipeThread::ConnectionWake()
{
    if (FLogConnection.load()) {
        SleepWalk();
        return;
    }
    FServer.Burst().CountLine();
    WakeUnlogged();
}

void ZPipeThread::DisconnectNow()
{
    std::uint64_t dropped = 0;
    {
        std::lock_guard<ZCriticalSection> guard(FConnectionLock);
        // A request that an accept has since cleared was meant for the connection before it.
        if (!FDisconnectRequest.load()) return;
        ConnectionLog("DisconnectNow:  re-connection in progress");
        if (GetState() == XThreadState::Process) dropped = FConnectionNumber.load();
        FreeSocket();
        FDisconnectRequest.store(false);
        BecomeFree();
    }
    // Told outside the lock; a connection already freed has been told when it ended.
    TellEnded(dropped);
}

std::int32_t ZPipeThread::ServerAccept(TSocket Listener, bool Logged)
{
    TSockAddrIn peer{};
    TSocket accepted = WSockAccept(Listener, &peer);
    if (accepted == INVALID_SOCKET) return 3;
    TakeConnection(accepted, peer, Logged);
    return 0;
}

void ZPipeThread::TakeConnection(TSocket Accepted, const TSockAddrIn& Peer, bool Logged)
{
    std::lock_guard<ZCriticalSection> guard(FConnectionLock);
    FDisconnectRequest.store(false);
    ClearStreams(true);
    FLogConnection.store(Logged);
    FSocket = Accepted;
    ConnectionLog(Format("Socket %d Created", FSocket));
    FPeerAddress = plat::AddressText(Peer.ip);
    FServing.store(FConnectionNumber.load());
    // Serving before the socket's events can arrive; they wait for this lock, so none is handled
    // before the accept is complete.
    SetState(XThreadState::Process);
    if (!plat::AsyncSelect(FSocket, FWindowHandle.load(), WM_SOCKET_EVENT, FD_READ | FD_WRITE | FD_CLOSE))
        ConnectionLog("ServerAccept: WSAAsyncSelect() err " + ErrorText());
    ConnectionWake();
}

bool ZPipeThread::QueueRecord(const ZVuqApiBuf& Record, std::uint64_t Connection)
{
    const ZLogProc log = [this](const std::string& t, int l) { Log(t, l); };
    std::string text = Record.SaveToText();
    std::string frame;
    const bool framed = BuildLinkFrame(text, FServer.Profile().Trailer, frame, log);
    SecureWipe(text);
    if (!framed) return false;
    bool current;
    {
        std::lock_guard guard(FTxStream);
        current = Connection == 0 || Connection == FConnectionNumber.load();
        if (current) {
            FTxStream.Write(frame);
            Log(Format("%d new bytes queued for transmit to %s (%d Total)", static_cast<int>(frame.size()),
                       FServer.Profile().PeerName.c_str(), static_cast<int>(FTxStream.Size())),
                llError);
        }
    }
    SecureWipe(frame);
    if (!current) {
        Log(Format("%s not queued: connection %d has ended", Record.ShortTrace("Tx").c_str(),
                   static_cast<int>(Connection)),
            llError);
        return false;
    }
    SleepWalk();
    return true;
}

std::size_t ZPipeThread::PendingTxBytes()
{
    std::lock_guard guard(FTxStream);
    return FTxStream.Size();
}

std::string ZPipeThread::GetPeerAddress()
{
    std::lock_guard<ZCriticalSection> guard(FConnectionLock);
    return FPeerAddress;
}

void ZPipeThread::RequestDisconnect()
{
    FDisconnectRequest.store(true);
    ConnectionWake();
}

std::intptr_t ZPipeThread::SocketWndProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (message != WM_SOCKET_EVENT) return 0;
    std::lock_guard<ZCriticalSection> guard(FConnectionLock);
    // A message of a socket that has been freed meanwhile is not this connection's; after its end
    // nothing more is read.
    if (static_cast<TSocket>(wParam) != FSocket || FPeerEnded) return 0;
    const std::int32_t event = WSAGetSelectEvent(lParam);
    const std::int32_t error = WSAGetSelectError(lParam);
    if (error != 0) {
        ConnectionLog(Format("SocketWndProc:  %4.4x %4.4x %4.4x %s", static_cast<unsigned>(wParam), event, error,
                             ZWinSockets::GetSocketErrorTextNo(error).c_str()));
    }
    switch (event) {
    case FD_READ:
        ConnectionLog("Data Received (FD_READ)");
        ReceiveData();
        ConnectionWake();
        break;
    case FD_WRITE:
        ConnectionLog("Data can be Written (FD_WRITE)");
        ConnectionWake();
        break;
    case FD_CLOSE:
        ConnectionLog("Socket Closed (FD_CLOSE)");
        // Whatever is still unread is taken before the socket goes, so the last request is not lost.
        while (ReceiveData()) {
        }
        PeerEnded();
        ConnectionWake();
        break;
    default: ConnectionLog("unknown socket event"); break;
    }
    return 0;
}

bool ZPipeThread::ReceiveData()
{
    char buffer[kReadBlock];
    const int n = plat::Recv(FSocket, buffer, kReadBlock);
    if (n < 0) {
        if (WSAGetLastError() == WSAEWOULDBLOCK) return false;
        ConnectionLog("recv() failed " + ErrorText());
        ConnectionLog("ReceiveData: Connection Closed");
        PeerEnded();
        ConnectionLog(Format("Pipe#%d Connection Closed Ungracefully", FPipeNumber));
        return false;
    }
    if (n == 0) {
        PeerEnded();
        ConnectionLog(Format("Pipe#%d Connection Closed Gracefully", FPipeNumber));
        return false;
    }
    FRxStream.Write(buffer, static_cast<std::size_t>(n));
    SecureWipe(buffer, static_cast<std::size_t>(n));
    ConnectionLog(Format("%d new bytes received (%d Total) from %s", n, static_cast<int>(FRxStream.Size()),
                         FServer.Profile().PeerName.c_str()));
    return true;
}

void ZPipeThread::PeerEnded()
{
    FPeerEnded = true;
    FServing.store(0);
}

void ZPipeThread::EndConnection()
{
    ProcessRxStream();
    std::uint64_t ended = 0;
    {
        std::lock_guard<ZCriticalSection> guard(FConnectionLock);
        // Read before the pipe is free: an accept may number the next connection at once.
        ended = FConnectionNumber.load();
        FreeSocket();
        BecomeFree();
    }
    TellEnded(ended);
}

void ZPipeThread::TellEnded(std::uint64_t Connection)
{
    const auto& ended = FServer.Profile().ConnectionEnded;
    if (ended && Connection != 0) ended(Connection);
}

void ZPipeThread::BecomeFree()
{
    FServing.store(0);
    FPeerEnded = false;
    SetState(XThreadState::WaitConnect);
    FFreeEvent.Set();
}

bool ZPipeThread::WaitFree(TDeadline Deadline, ZVuqBaseThread& Caller)
{
    plat::Event* events[] = {&FFreeEvent, &Caller.TerminateSignal()};
    for (;;) {
        if (GetState() == XThreadState::WaitConnect) return true;
        if (Caller.Terminated() || DeadlinePassed(Deadline)) return false;
        // A pause of at most 50 ms that ends when the pipe becomes free.
        if (plat::MsgWait(events, 50) == 2) DispatchAllMessages();
    }
}

void ZPipeThread::ProcessRxStream()
{
    const bool echo = FServer.Profile().EchoFrames;
    ProcessRxFrames(
        FRxStream,
        [&](const std::string& text, const std::string& frame) {
            FRecord.LoadFromText(text);
            try {
                FServer.DeliverRecord(FRecord, FConnectionNumber.load());
            } catch (const std::exception& e) {
                // The owner did not take the record: it is not acknowledged.
                Log(std::string("EXCEPTION: ") + e.what(), llError);
                return;
            }
            Log(FRecord.LongTrace("Rx"), llError);
            // Returned only now, so an acknowledgement means the owner has taken the record.
            if (echo) {
                std::lock_guard guard(FTxStream);
                FTxStream.Write(frame);
            }
        },
        [this](const std::string& line, int level) { Log(line, level); });
}

bool ZPipeThread::TxPending()
{
    std::lock_guard guard(FTxStream);
    return !FTxStream.Empty();
}

bool ZPipeThread::Transmit(TDeadline GiveUp, bool EndOnDisconnect)
{
    const XPipeServerProfile& profile = FServer.Profile();
    const std::string& name = profile.TransmitName;
    std::string chunk;
    {
        std::lock_guard guard(FTxStream);
        chunk = FTxStream.Bytes().substr(0, kSendChunk);
    }
    bool sent = false;
    while (!Terminated()) {
        const int n = FSocket == INVALID_SOCKET ? SOCKET_ERROR
                                                : plat::Send(FSocket, chunk.data(), static_cast<int>(chunk.size()));
        if (FSocket == INVALID_SOCKET) plat::SetLastSocketError(plat::kWsaENotSock);
        if (n >= 0) {
            ConnectionLog(Format("%s:  %s sent", name.c_str(), FormatCount(n, "byte").c_str()));
            {
                std::lock_guard guard(FTxStream);
                FTxStream.RemoveXBytes(std::min<std::size_t>(static_cast<std::size_t>(n), FTxStream.Size()));
            }
            sent = true;
            break;
        }
        std::string failure;
        if (WSAGetLastError() == WSAEWOULDBLOCK) {
            const std::size_t queued = PendingTxBytes();
            // A peer that takes nothing must not hold the connection, nor its queue grow without end.
            if (queued > profile.TxQueueLimit) {
                failure = Format("send() WOULDBLOCK with %d bytes queued, more than %d", static_cast<int>(queued),
                                 static_cast<int>(profile.TxQueueLimit));
            } else if (DeadlinePassed(GiveUp)) {
                failure = "send() WOULDBLOCK and the peer takes nothing: given up";
            } else {
                ConnectionLog("send() WOULDBLOCK pause and retransmit");
                SleepAndPump(50);
                // The pause has only noted the socket's events: the loop acts on them.
                if (FPeerEnded || (EndOnDisconnect && FDisconnectRequest.load())) break;
                continue;
            }
        } else {
            failure = "send() failed " + ErrorText();
        }
        Log(failure, llError);
        std::lock_guard guard(FTxStream);
        Log(Format("%s:  %d bytes discarded", name.c_str(), static_cast<int>(FTxStream.Size())), llError);
        FTxStream.Clear();
        break;
    }
    SecureWipe(chunk);
    return sent;
}

void ZPipeThread::FlushBeforeDrop()
{
    const TDeadline giveUp = plat::DeadlineAfterMs(kDropFlushMs);
    while (!FPeerEnded && TxPending() && Transmit(giveUp, false)) {
    }
}

void ZPipeThread::DiscardUnsent()
{
    std::lock_guard<ZCriticalSection> guard(FConnectionLock);
    // Checked again under the lock: an accept may have made the pipe serve since. With no socket the
    // step fails at once (its deadline has long passed, so it would not pause either).
    if (GetState() != XThreadState::Process && TxPending()) Transmit(0, false);
}

void ZPipeThread::FreeSocket(bool ShutDown)
{
    if (FSocket != INVALID_SOCKET) {
        if (!plat::AsyncSelect(FSocket, FWindowHandle.load(), 0, 0))
            ConnectionLog(std::string(ShutDown ? "DoneThread" : "FreeSocket") + ": WSAAsyncSelect() err " +
                          ErrorText());
        ConnectionLog(Format("Socket %d Freed", FSocket));
        if (ShutDown) plat::Shutdown(FSocket, plat::ShutdownHow::Both);
        WSockCloseSocket(FSocket);
        FSocket = INVALID_SOCKET;
    }
    FPeerAddress.clear();
}

void ZPipeThread::ClearStreams(bool NewConnection)
{
    FRxStream.Clear();
    std::lock_guard guard(FTxStream);
    FTxStream.Clear();
    if (NewConnection) FConnectionNumber.fetch_add(1);
}

void ZPipeThread::DoneThread()
{
    {
        std::lock_guard<ZCriticalSection> guard(FConnectionLock);
        FreeSocket(true);
    }
    FWindowHandle.store(0);
    FWindow.reset();
    ClearStreams();
    FRecord.Clear();
    ZVuqBaseThread::DoneThread();
}

// --- the listener ---

ZPipeListener::ZPipeListener(ZVuqBaseThread& Host, XConnectionRecordCallback Callback, XPipeServerProfile Profile,
                             plat::OperatorNotices* Notices, XPipeMaker MakePipe)
    : FHost(Host),
      FCallback(std::move(Callback)),
      FProfile(std::move(Profile)),
      FNotices(Notices),
      FMakePipe(std::move(MakePipe)),
      FListenAddress("127.0.0.1")
{
}

// The host has ended (its owner waited for it) before this runs; a pipe left over is stopped here.
ZPipeListener::~ZPipeListener() { ReleasePipe(); }

XPeerCheck PeerAccountCheck(XAccountRule Allowed, XPeerSocketLookup Lookup)
{
    if (!Lookup)
        Lookup = [](const TSockAddrIn& From, const TSockAddrIn& To) {
            return plat::SocketReceiving(plat::DiagProtocol::Tcp, From, To);
        };
    return [Allowed = std::move(Allowed), Lookup = std::move(Lookup)](const TSockAddrIn& Peer, const TSockAddrIn& Local,
                                                                      std::string& Why) {
        // The peer's socket is the one with the peer's address as its own and this end's as its remote.
        const std::optional<std::uint32_t> account = plat::EstablishedAccount(Lookup(Local, Peer), Why);
        return account && Allowed(*account, Why);
    };
}

void ZPipeListener::DeliverRecord(const ZVuqApiBuf& Record, std::uint64_t Connection)
{
    if (FCallback) FCallback(Record, Connection);
}

bool ZPipeListener::SendRecord(const ZVuqApiBuf& Record, std::uint64_t Connection)
{
    std::lock_guard<std::mutex> guard(FPipeLock);
    return FPipe && FPipe->QueueRecord(Record, Connection);
}

std::size_t ZPipeListener::PendingTxBytes()
{
    std::lock_guard<std::mutex> guard(FPipeLock);
    return FPipe ? FPipe->PendingTxBytes() : 0;
}

bool ZPipeListener::Serving(std::uint64_t Connection)
{
    std::lock_guard<std::mutex> guard(FPipeLock);
    return FPipe && FPipe->Serving(Connection);
}

void ZPipeListener::ReleasePipe()
{
    std::unique_ptr<ZPipeThread> pipe;
    {
        std::lock_guard<std::mutex> guard(FPipeLock);
        pipe = std::move(FPipe);
    }
    // Freed outside the lock: a sender waits for no thread to end.
}

void ZPipeListener::InitThread() { FSocket = INVALID_SOCKET; }

void ZPipeListener::ProcessTask()
{
    switch (FHost.GetState()) {
    case XThreadState::Holding: FHost.SetState(XThreadState::Startup); break;
    case XThreadState::Startup: {
        std::unique_ptr<ZPipeThread> pipe = FMakePipe(FHost.GetName() + FProfile.PipeSuffix);
        {
            std::lock_guard<std::mutex> guard(FPipeLock);
            FPipe = std::move(pipe);
        }
        FPipe->Resume();
        TDeadline deadline;
        SetDeadline(deadline, kPipeStartSeconds);
        if (FPipe->WaitFree(deadline, FHost)) {
            FHost.SetState(XThreadState::Waiting);
        } else {
            KillPipeThread();
            FHost.SetTimer(kPipeRetrySeconds);
            FHost.SetState(kListenerPause);
        }
        break;
    }
    case kListenerPause:
        if (FHost.TimerExpired()) {
            FHost.SetState(XThreadState::Startup);
        } else {
            FHost.WaitEvent(1000);
        }
        break;
    case XThreadState::Waiting: {
        // While no port can be had, the ports are tried again every little while, quietly.
        if (FNoPortsSinceNs != 0 && !FHost.TimerExpired()) {
            FHost.WaitEvent(1000);
            break;
        }
        bool listened = false;
        for (std::uint16_t port : FProfile.Ports) {
            if ((listened = ListenSocket(port, FNoPortsSinceNs != 0))) break;
            if (FHost.Terminated()) break;
        }
        if (!listened && !FHost.Terminated()) {
            NoPortsLeft();
            break;
        }
        FHost.SetState(XThreadState::Halted);
        CloseListenSocket();
        if (FAttached) {
            DetachWinSockets(kSocketsUser, [this](const std::string& t, int l) { FHost.Log(t, l); });
            FAttached = false;
        }
        break;
    }
    case XThreadState::Down: FHost.SetState(XThreadState::Halted); break;
    case XThreadState::Error:
        Log("Error Occurred");
        FHost.SetState(XThreadState::Halted);
        break;
    default: FHost.WaitEvent(1000); break;
    }
}

void ZPipeListener::NoPortsLeft()
{
    const std::int64_t now = plat::CurrentClock().SteadyNs();
    if (FNoPortsSinceNs == 0) {
        Log(FProfile.NoPortsMessage);
        if (FNotices) FNotices->Show(FHost.GetName(), FProfile.NoPortsMessage);
        FNoPortsSinceNs = FNoPortsLoggedNs = now;
    } else if (now - FNoPortsLoggedNs >= kNoPortsLogSeconds * kNsPerSecond) {
        Log(Format("No listen port for %lld s: trying again every %d s",
                   static_cast<long long>((now - FNoPortsSinceNs) / kNsPerSecond), kPortRetrySeconds));
        FNoPortsLoggedNs = now;
    }
    FHost.SetTimer(kPortRetrySeconds);
}

bool ZPipeListener::ListenSocket(std::uint16_t Port, bool Quiet)
{
    const ZLogProc log = [this](const std::string& t, int l) { FHost.Log(t, l); };
    if (!FAttached) {
        FAttached = true;  // counted even when the start-up fails, and released in state 26
        if (AttachWinSockets(kSocketsUser, 1, log) != lsSuccess) {
            Log("FWinSockControl.Initialize Failed: " + ErrorText());
            return false;
        }
    }
    // A retry writes its lines only once it listens.
    std::vector<std::string> lines;
    const auto line = [&](const std::string& text) {
        if (Quiet)
            lines.push_back(text);
        else
            Log(text);
    };
    ZWinSockets* sockets = WinSockets();
    line(sockets ? sockets->GetDescription() : std::string());
    line("Local Host:     " + (sockets ? sockets->GetHostName() : std::string()));
    line("Local Address:  " + FListenAddress);
    line(Format("Listening Port %d:%4.4x", Port, Port));
    FHost.SetStatusText(Format("%s  %d:%4.4x", FListenAddress.c_str(), Port, Port));

    CloseListenSocket();
    FSocket = WSockSocket(plat::SocketKind::Tcp);
    if (FSocket == INVALID_SOCKET) {
        line("ListenSocket: socket() failed " + ErrorText());
        return false;
    }
    std::uint32_t ip = 0;
    plat::ParseAddress(FListenAddress, ip);
    if (!plat::Bind(FSocket, TSockAddrIn{ip, Port})) {
        line("ListenSocket: bind() failed " + ErrorText());
        CloseListenSocket();
        return false;
    }
    // A backlog that a burst of connections cannot fill, so a flood never keeps a caller out of it.
    if (!plat::Listen(FSocket, plat::kLargestBacklog)) {
        line("ListenSocket: listen() failed " + ErrorText());
        CloseListenSocket();
        return false;
    }
    for (const std::string& text : lines) Log(text);
    Log("Ready");
    FNoPortsSinceNs = 0;
    FHost.SetState(XThreadState::Waiting);
    FListeningPort.store(Port);

    auto summary = [this](bool final) {
        const std::string line = FBurst.Summary(plat::CurrentClock().SteadyNs(), final);
        if (!line.empty()) Log(line);
    };
    while (!FHost.Terminated()) {
        FHost.SetStatusText(Format("%s:%4.4x (%d)", FListenAddress.c_str(), Port, Port));
        plat::WaitResult wait = plat::WaitReadable(FSocket, kSelectMs, &FHost.TerminateSignal());
        summary(false);
        if (FHost.Terminated()) break;
        if (wait == plat::WaitResult::Failed) FHost.WaitEvent(250);  // no spinning on a failing wait
        if (wait != plat::WaitResult::Ready) continue;
        FHost.SetState(XThreadState::Receive);
        // A peer that must pass a check is accepted and checked first, so a refused one never disturbs
        // the connection being served.
        TSocket accepted = INVALID_SOCKET;
        TSockAddrIn peer{};
        if (FProfile.AcceptPeer && !AcceptCheckedPeer(accepted, peer)) {
            FHost.SetState(XThreadState::Waiting);
            continue;
        }
        const bool logged = FBurst.Take(plat::CurrentClock().SteadyNs());
        auto connectionLog = [&](const std::string& text) {
            if (logged)
                Log(text);
            else
                FBurst.CountLine();
        };
        const std::string pipe = Quoted("Pipe");
        std::int32_t pipeState = FPipe->GetState();
        if (pipeState == XThreadState::Process) {
            connectionLog("Recycling - Disconnect " + pipe);
            FPipe->RequestDisconnect();
            TDeadline deadline;
            SetDeadline(deadline, kPipeFreeSeconds);
            const bool free = FPipe->WaitFree(deadline, FHost);
            if (!free && !FHost.Terminated()) connectionLog(pipe + " couldn't become WaitConnect?");
            pipeState = free ? XThreadState::WaitConnect : pipeState;
        }
        if (pipeState == XThreadState::WaitConnect && !FHost.Terminated()) {
            connectionLog("Connecting " + pipe);
            if (accepted != INVALID_SOCKET) {
                FPipe->TakeConnection(accepted, peer, logged);
                accepted = INVALID_SOCKET;
                connectionLog("Connected to " + FPipe->GetPeerAddress());
            } else if (FPipe->ServerAccept(FSocket, logged) == 3) {
                connectionLog("StartServerAccept: " + ErrorText());
            } else {
                connectionLog("Connected to " + FPipe->GetPeerAddress());
            }
        } else if (pipeState != XThreadState::Process && accepted == INVALID_SOCKET) {
            // The connection waits in the backlog; a short pause keeps the loop from spinning on it.
            FHost.SleepAndPump(50);
        }
        if (accepted != INVALID_SOCKET) {
            connectionLog(pipe + " not free: the connection is closed");
            WSockCloseSocket(accepted);
        }
        FHost.SetState(XThreadState::Waiting);
    }
    summary(true);
    FListeningPort.store(0);
    return true;
}

bool ZPipeListener::AcceptCheckedPeer(TSocket& Accepted, TSockAddrIn& Peer)
{
    // Refused connections are dropped one after the other while more wait, so a flood of them is emptied
    // from the backlog before the connection behind it.
    for (bool first = true; !FHost.Terminated(); first = false) {
        Accepted = WSockAccept(FSocket, &Peer);
        if (Accepted == INVALID_SOCKET) {
            // Nothing more waits: the ones before it were refused.
            if (first || plat::LastSocketError() != plat::kWsaEWouldBlock) Log("StartServerAccept: " + ErrorText());
            return false;
        }
        TSockAddrIn local{};
        std::string why = "its address cannot be read";
        if (plat::LocalAddress(Accepted, local) && FProfile.AcceptPeer(Peer, local, why)) return true;
        if (FBurst.Take(plat::CurrentClock().SteadyNs()))
            Log(Format("Refused %s:%d  %s", plat::AddressText(Peer.ip).c_str(), Peer.port, why.c_str()));
        else
            FBurst.CountLine();
        WSockCloseSocket(Accepted);
        Accepted = INVALID_SOCKET;
    }
    return false;
}

void ZPipeListener::CloseListenSocket()
{
    if (FSocket == INVALID_SOCKET) return;
    WSockCloseSocket(FSocket);
    FSocket = INVALID_SOCKET;
}

bool ZPipeListener::KillPipeThread()
{
    if (!FPipe) return true;
    ZPipeThread& pipe = *FPipe;
    if (!pipe.Started() || pipe.Ended()) {
        ReleasePipe();
        return true;
    }
    if (StopThread(pipe, "ThreadMgr") != XStopResult::Halted) return false;
    ReleasePipe();
    return true;
}

void ZPipeListener::DoneThread()
{
    CloseListenSocket();
    // The pipe goes before the listener: after this no record reaches the owner. A pipe that does not
    // end in time is waited for by the destructor, never freed while it runs.
    KillPipeThread();
}
