#include "platform/Messages.h"

#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"
#include "platform/ClockPoll.h"
#include "platform/SocketErrors.h"

namespace plat {

namespace {

struct Message {
    Hwnd window = 0;
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::uint64_t socketReg = 0;  // the registration a socket event came from, 0 for others
};

// A message sent from another thread, and the sender's wait for its answer.
struct SentMessage {
    Message m;
    Event done{Event::AutoReset};
    std::mutex lock;
    bool finished = false;
    bool delivered = false;
    std::intptr_t result = 0;

    void Finish(bool ok, std::intptr_t r)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            if (finished) return;
            finished = true;
            delivered = ok;
            result = r;
        }
        done.Set();
    }
};

struct Timer {
    Hwnd window;
    std::uintptr_t id;
    std::int64_t intervalNs;
    std::int64_t dueNs;
};

struct Queue {
    std::mutex lock;
    std::deque<Message> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    Event wake{Event::AutoReset};  // set whenever another thread changes what the owner waits for
    bool ended = false;
};

struct WindowEntry {
    std::shared_ptr<Queue> queue;
    std::shared_ptr<const WindowProc> proc;
};

struct SocketReg {
    std::uint64_t id;
    int fd;
    std::shared_ptr<Queue> queue;
    Hwnd window;
    std::uint32_t message;
    std::int32_t mask;
    bool readPending = false;  // kFdRead posted, not yet re-armed by a receive
    bool writeArmed = false;   // kFdWrite due when the socket is writable
    bool closeSent = false;    // kFdClose posted: nothing follows
    bool eofQuiet = false;     // end of data seen without kFdClose registered
    std::int32_t error = 0;    // for kFdClose
};

// Windows and socket registrations of the process. Lock order: registry, then a queue.
struct WindowRegistry {
    std::mutex lock;
    Hwnd nextWindow = 1;
    std::uint64_t nextReg = 1;
    std::unordered_map<Hwnd, WindowEntry> windows;
    std::unordered_map<int, SocketReg> sockets;
};

WindowRegistry& Reg()
{
    static WindowRegistry* registry = new WindowRegistry;  // lives to the end of the process, past every thread
    return *registry;
}

void EndQueue(const std::shared_ptr<Queue>& q);

struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder()
    {
        if (queue) EndQueue(queue);
    }
};

thread_local QueueHolder tlsQueue;
thread_local SentMessage* tlsAnswering = nullptr;

std::shared_ptr<Queue>& OwnQueue()
{
    if (!tlsQueue.queue) tlsQueue.queue = std::make_shared<Queue>();
    return tlsQueue.queue;
}

std::int64_t SteadyNow() { return CurrentClock().SteadyNs(); }

// Registry lock held.
void PurgeSocketMessages(const SocketReg& r)
{
    std::lock_guard<std::mutex> g(r.queue->lock);
    std::erase_if(r.queue->posted, [&](const Message& m) { return m.socketReg == r.id; });
}

// Registry lock held. Returns the queue to wake.
std::shared_ptr<Queue> DropRegistration(int fd)
{
    auto& sockets = Reg().sockets;
    auto it = sockets.find(fd);
    if (it == sockets.end()) return nullptr;
    std::shared_ptr<Queue> q = it->second.queue;
    PurgeSocketMessages(it->second);
    sockets.erase(it);
    return q;
}

void EndQueue(const std::shared_ptr<Queue>& q)
{
    std::deque<std::shared_ptr<SentMessage>> sent;
    {
        WindowRegistry& reg = Reg();
        std::lock_guard<std::mutex> g(reg.lock);
        std::erase_if(reg.windows, [&](const auto& w) { return w.second.queue == q; });
        std::erase_if(reg.sockets, [&](const auto& s) { return s.second.queue == q; });
        std::lock_guard<std::mutex> gq(q->lock);
        q->ended = true;
        q->posted.clear();
        q->timers.clear();
        sent.swap(q->sent);
    }
    for (auto& s : sent) s->Finish(false, 0);
}

// Wakes the queue's owner when it may be waiting: a change made by the owner itself is seen by its next
// wait, which looks at the queue and the registrations before it sleeps.
void WakeOwner(const std::shared_ptr<Queue>& q)
{
    if (q && q != tlsQueue.queue) q->wake.Set();
}

// --- socket readiness ---

short Want(const SocketReg& r)
{
    if (r.closeSent) return 0;
    short events = 0;
    const bool reads = (r.mask & kFdRead) != 0;
    if (reads && !r.readPending && !r.eofQuiet) events |= POLLIN | POLLRDHUP;
    // The end of the connection matters only once the data before it has been read.
    if ((r.mask & kFdClose) && !(reads && r.readPending) && !r.eofQuiet) events |= POLLRDHUP;
    if ((r.mask & kFdWrite) && r.writeArmed) events |= POLLOUT;
    return events;
}

// Registry lock held.
void PostSocketEvent(SocketReg& r, std::int32_t event, std::int32_t error)
{
    Message m;
    m.window = r.window;
    m.message = r.message;
    m.wParam = static_cast<std::uintptr_t>(r.fd);
    m.lParam = static_cast<std::intptr_t>((static_cast<std::uint32_t>(error & 0xFFFF) << 16) | (event & 0xFFFF));
    m.socketReg = r.id;
    std::lock_guard<std::mutex> g(r.queue->lock);
    r.queue->posted.push_back(m);
}

// Turns what poll reported for one registration into messages. Registry lock held, so the descriptor is
// still open. Every condition that fired is either posted or taken out of the poll set.
void Evaluate(SocketReg& r, short revents)
{
    if (revents & POLLNVAL) {
        r.closeSent = true;
        return;
    }
    const bool broken = (revents & (POLLHUP | POLLERR)) != 0;
    const bool ended = broken || (revents & POLLRDHUP) != 0;
    if (revents & POLLERR) {
        int e = 0;
        socklen_t len = sizeof e;
        if (getsockopt(r.fd, SOL_SOCKET, SO_ERROR, &e, &len) == 0 && e != 0 && r.error == 0)
            r.error = SocketErrorFromErrno(e);
    }
    // How much waits matters only at the end of the connection: before it, POLLIN means data.
    int available = 0;
    if (ended && ioctl(r.fd, FIONREAD, &available) != 0) available = 0;

    if ((r.mask & kFdRead) && !r.readPending && !r.eofQuiet && (revents & POLLIN) && (available > 0 || !ended)) {
        PostSocketEvent(r, kFdRead, 0);
        r.readPending = true;
    }
    if ((r.mask & kFdWrite) && r.writeArmed && (revents & POLLOUT) && !broken) {
        PostSocketEvent(r, kFdWrite, 0);
        r.writeArmed = false;
    }
    if (ended) {
        const bool drained = !(r.mask & kFdRead) || (!r.readPending && available == 0);
        if (drained) {
            if (r.mask & kFdClose) {
                PostSocketEvent(r, kFdClose, r.error);
                r.closeSent = true;
            } else {
                r.eofQuiet = true;
            }
        }
        if (broken) r.writeArmed = false;  // nothing can be written any more
    }
}

struct SocketPoll {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    std::size_t first = 0;  // index in fds of the first socket
};

// Registry lock held.
void CollectSockets(const std::shared_ptr<Queue>& q, SocketPoll& p)
{
    p.first = p.fds.size();
    p.ids.clear();
    for (const auto& [fd, r] : Reg().sockets) {
        if (r.queue != q) continue;
        short want = Want(r);
        if (want == 0) continue;
        p.fds.push_back(pollfd{fd, want, 0});
        p.ids.push_back(r.id);
    }
}

void EvaluateSockets(SocketPoll& p)
{
    WindowRegistry& reg = Reg();
    std::lock_guard<std::mutex> g(reg.lock);
    for (std::size_t i = 0; i < p.ids.size(); ++i) {
        const pollfd& f = p.fds[p.first + i];
        if (f.revents == 0) continue;
        auto it = reg.sockets.find(f.fd);
        // Closed or registered anew since the poll (the number may even belong to another socket now).
        if (it == reg.sockets.end() || it->second.id != p.ids[i]) continue;
        Evaluate(it->second, f.revents);
    }
}

void PumpSockets(const std::shared_ptr<Queue>& q)
{
    SocketPoll p;
    {
        std::lock_guard<std::mutex> g(Reg().lock);
        CollectSockets(q, p);
    }
    if (p.fds.empty()) return;
    if (poll(p.fds.data(), p.fds.size(), 0) > 0) EvaluateSockets(p);
}

// --- delivery ---

// The procedure for a message, or none when its window (or socket registration) is gone.
std::shared_ptr<const WindowProc> ProcFor(const Message& m)
{
    WindowRegistry& reg = Reg();
    std::lock_guard<std::mutex> g(reg.lock);
    auto w = reg.windows.find(m.window);
    if (w == reg.windows.end()) return nullptr;
    if (m.socketReg != 0) {
        auto s = reg.sockets.find(static_cast<int>(m.wParam));
        if (s == reg.sockets.end() || s->second.id != m.socketReg) return nullptr;
    }
    return w->second.proc;
}

void Deliver(const Message& m)
{
    if (auto proc = ProcFor(m)) (*proc)(m.message, m.wParam, m.lParam);
}

void DeliverSent(const std::shared_ptr<SentMessage>& s)
{
    auto proc = ProcFor(s->m);
    if (!proc) {
        s->Finish(false, 0);
        return;
    }
    // The sender is released however the procedure ends.
    struct Answer {
        SentMessage* s;
        SentMessage* previous;
        bool ok = false;
        std::intptr_t result = 0;
        ~Answer()
        {
            tlsAnswering = previous;
            s->Finish(ok, result);
        }
    } answer{s.get(), tlsAnswering};
    tlsAnswering = s.get();
    answer.result = (*proc)(s->m.message, s->m.wParam, s->m.lParam);
    answer.ok = true;
}

std::shared_ptr<SentMessage> TakeSent(Queue& q)
{
    std::lock_guard<std::mutex> g(q.lock);
    if (q.sent.empty()) return nullptr;
    auto s = q.sent.front();
    q.sent.pop_front();
    return s;
}

bool TakePosted(Queue& q, Message& m)
{
    std::lock_guard<std::mutex> g(q.lock);
    if (q.posted.empty()) return false;
    m = q.posted.front();
    q.posted.pop_front();
    return true;
}

bool TakeDueTimer(Queue& q, Message& m)
{
    const std::int64_t now = SteadyNow();
    std::lock_guard<std::mutex> g(q.lock);
    Timer* due = nullptr;
    for (Timer& t : q.timers) {
        if (t.dueNs <= now && (!due || t.dueNs < due->dueNs)) due = &t;
    }
    if (!due) return false;
    due->dueNs = now + due->intervalNs;
    m = Message{due->window, kWmTimer, due->id, 0, 0};
    return true;
}

}  // namespace

// --- windows ---

Window::Window(WindowProc proc)
{
    std::shared_ptr<Queue> q = OwnQueue();
    WindowRegistry& reg = Reg();
    std::lock_guard<std::mutex> g(reg.lock);
    handle_ = reg.nextWindow++;
    reg.windows.emplace(handle_, WindowEntry{q, std::make_shared<const WindowProc>(std::move(proc))});
}

Window::~Window()
{
    // A vector: empty, as it nearly always is, it costs no allocation (a deque makes one even then).
    std::vector<std::shared_ptr<SentMessage>> cancelled;
    std::shared_ptr<Queue> q;
    {
        WindowRegistry& reg = Reg();
        std::lock_guard<std::mutex> g(reg.lock);
        auto it = reg.windows.find(handle_);
        if (it == reg.windows.end()) return;
        q = it->second.queue;
        reg.windows.erase(it);
        std::erase_if(reg.sockets, [&](const auto& s) { return s.second.window == handle_; });
        std::lock_guard<std::mutex> gq(q->lock);
        std::erase_if(q->posted, [&](const Message& m) { return m.window == handle_; });
        std::erase_if(q->timers, [&](const Timer& t) { return t.window == handle_; });
        for (auto it2 = q->sent.begin(); it2 != q->sent.end();) {
            if ((*it2)->m.window == handle_) {
                cancelled.push_back(*it2);
                it2 = q->sent.erase(it2);
            } else {
                ++it2;
            }
        }
    }
    for (auto& s : cancelled) s->Finish(false, 0);
    WakeOwner(q);
}

bool IsWindow(Hwnd window)
{
    WindowRegistry& reg = Reg();
    std::lock_guard<std::mutex> g(reg.lock);
    return reg.windows.count(window) != 0;
}

namespace {

// Runs change on the queue of the window's thread, with the registry and the queue locked, then wakes
// that thread when it changed something. False when the window does not exist.
template <typename Change>
bool ChangeWindowQueue(Hwnd window, Change change)
{
    std::shared_ptr<Queue> q;
    bool changed;
    {
        WindowRegistry& reg = Reg();
        std::lock_guard<std::mutex> g(reg.lock);
        auto it = reg.windows.find(window);
        if (it == reg.windows.end()) return false;
        q = it->second.queue;
        std::lock_guard<std::mutex> gq(q->lock);
        changed = change(*q);
    }
    if (changed) WakeOwner(q);
    return changed;
}

}  // namespace

bool PostMessage(Hwnd window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    return ChangeWindowQueue(window, [&](Queue& q) {
        if (q.ended) return false;
        q.posted.push_back(Message{window, message, wParam, lParam, 0});
        return true;
    });
}

bool SendMessage(Hwnd window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t* result)
{
    std::shared_ptr<Queue> q;
    std::shared_ptr<const WindowProc> proc;
    {
        WindowRegistry& reg = Reg();
        std::lock_guard<std::mutex> g(reg.lock);
        auto it = reg.windows.find(window);
        if (it == reg.windows.end()) return false;
        q = it->second.queue;
        proc = it->second.proc;
    }
    if (q == tlsQueue.queue) {
        std::intptr_t r = (*proc)(message, wParam, lParam);
        if (result) *result = r;
        return true;
    }
    auto s = std::make_shared<SentMessage>();
    s->m = Message{window, message, wParam, lParam, 0};
    {
        std::lock_guard<std::mutex> gq(q->lock);
        if (q->ended) return false;
        q->sent.push_back(s);
    }
    q->wake.Set();

    // Serve what other threads send to this one meanwhile, so two threads sending to each other go on.
    std::shared_ptr<Queue> own = tlsQueue.queue;
    for (;;) {
        Event* events[2] = {&s->done, own ? &own->wake : nullptr};
        int r = WaitForEvents(std::span<Event* const>(events, own ? 2 : 1), -1);
        if (r == 0 || r == kWaitFailed) break;
        while (auto incoming = TakeSent(*own)) DeliverSent(incoming);
    }
    std::lock_guard<std::mutex> g(s->lock);
    if (s->delivered && result) *result = s->result;
    return s->delivered;
}

void ReplyMessage(std::intptr_t result)
{
    if (tlsAnswering) tlsAnswering->Finish(true, result);
}

bool SetWindowTimer(Hwnd window, std::uintptr_t id, std::uint32_t intervalMs)
{
    const std::int64_t interval = static_cast<std::int64_t>(std::max<std::uint32_t>(intervalMs, 10)) * 1000000;
    return ChangeWindowQueue(window, [&](Queue& q) {
        std::erase_if(q.timers, [&](const Timer& t) { return t.window == window && t.id == id; });
        q.timers.push_back(Timer{window, id, interval, SteadyNow() + interval});
        return true;
    });
}

bool KillWindowTimer(Hwnd window, std::uintptr_t id)
{
    return ChangeWindowQueue(window, [&](Queue& q) {
        return std::erase_if(q.timers, [&](const Timer& t) { return t.window == window && t.id == id; }) != 0;
    });
}

// --- pumping and waiting ---

namespace {

bool DispatchOne(bool pumpSockets)
{
    std::shared_ptr<Queue> q = tlsQueue.queue;
    if (!q) return false;
    if (auto s = TakeSent(*q)) {
        DeliverSent(s);
        return true;
    }
    // What the sockets report goes behind the messages already posted, so a poll is needed only when
    // none waits.
    Message m;
    bool taken = TakePosted(*q, m);
    if (!taken && pumpSockets) {
        PumpSockets(q);
        taken = TakePosted(*q, m);
    }
    if (!taken) taken = TakeDueTimer(*q, m);
    if (taken) {
        Deliver(m);
        return true;
    }
    return false;
}

}  // namespace

bool PeekAndDispatch() { return DispatchOne(true); }

bool DispatchQueued() { return DispatchOne(false); }

namespace {

bool SeveralProcessors()
{
    static const bool several = [] {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
    }();
    return several;
}

// A spin is timed on the real steady clock, since it bounds the processor time spent: it is no time-out.
std::int64_t RealNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int MsgWait(std::span<Event* const> events, std::int32_t timeoutMs, std::int32_t spinUs)
{
    const std::int64_t deadline = DeadlineAfterMs(timeoutMs);
    // 0: not spinning (any more).
    std::int64_t spinEnd = spinUs > 0 && SeveralProcessors() ? RealNowNs() + std::int64_t{spinUs} * 1000 : 0;
    std::shared_ptr<Queue> q = tlsQueue.queue;
    const std::size_t n = events.size();
    SocketPoll p;
    // Room for the events, the wake event, a few sockets and the clock's watcher: a wait normally makes one
    // allocation for its poll set, not one each time the set grows.
    p.fds.reserve(n + 8);
    for (;;) {
        p.fds.clear();
        for (Event* e : events) {
            if (!e->IsValid()) return kWaitFailed;
            p.fds.push_back(pollfd{e->Fd(), POLLIN, 0});
        }
        std::int64_t until = deadline;
        if (q) {
            p.fds.push_back(pollfd{q->wake.Fd(), POLLIN, 0});
            {
                std::lock_guard<std::mutex> g(Reg().lock);
                CollectSockets(q, p);
            }
            std::lock_guard<std::mutex> gq(q->lock);
            if (!q->sent.empty() || !q->posted.empty()) until = INT64_MIN;  // only look at the events
            for (const Timer& t : q->timers) until = std::min(until, t.dueNs);
        }
        // While spinning, a look that does not sleep; a spin ends with the time-out at the latest.
        if (spinEnd != 0 && (RealNowNs() >= spinEnd || (deadline != kNoDeadline && SteadyNow() >= deadline)))
            spinEnd = 0;
        const bool spin = spinEnd != 0;
        const int polled = spin ? poll(p.fds.data(), p.fds.size(), 0) : ClockPoll(p.fds, until);
        if (polled < 0 && !(spin && errno == EINTR)) return kWaitFailed;
        if (polled < 0) continue;
        for (std::size_t i = 0; i < n; ++i) {
            if ((p.fds[i].revents & POLLIN) && events[i]->TakeReported()) return static_cast<int>(i);
        }
        if (q) {
            if (p.fds[n].revents & POLLIN) q->wake.TryTake();
            EvaluateSockets(p);
            const std::int64_t now = SteadyNow();
            std::lock_guard<std::mutex> gq(q->lock);
            if (!q->sent.empty() || !q->posted.empty()) return static_cast<int>(n);
            for (const Timer& t : q->timers) {
                if (t.dueNs <= now) return static_cast<int>(n);
            }
        }
        if (deadline != kNoDeadline && SteadyNow() >= deadline) return kWaitTimeout;
    }
}

void EndThreadMessages()
{
    if (!tlsQueue.queue) return;
    EndQueue(tlsQueue.queue);
    tlsQueue.queue.reset();
}

// --- socket registrations ---

bool AsyncSelect(int socket, Hwnd window, std::uint32_t message, std::int32_t events)
{
    events &= kFdRead | kFdWrite | kFdClose;
    std::shared_ptr<Queue> previous, q;
    {
        WindowRegistry& reg = Reg();
        std::lock_guard<std::mutex> g(reg.lock);
        previous = DropRegistration(socket);
        if (events != 0) {
            auto w = reg.windows.find(window);
            if (w == reg.windows.end()) {
                SetLastSocketError(kWsaEInval);
            } else if (int on = 1; ioctl(socket, FIONBIO, &on) < 0) {  // a registered socket never blocks
                SetLastSocketError(kWsaENotSock);
            } else {
                q = w->second.queue;
                SocketReg r{reg.nextReg++, socket, q, window, message, events};
                r.writeArmed = (events & kFdWrite) != 0;
                reg.sockets.emplace(socket, std::move(r));
            }
        }
    }
    WakeOwner(previous);
    if (q != previous) WakeOwner(q);
    return events == 0 || q != nullptr;
}

namespace detail {

void SocketClosing(int socket)
{
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> g(Reg().lock);
        q = DropRegistration(socket);
    }
    WakeOwner(q);
}

namespace {

template <typename Change>
void ChangeRegistration(int socket, Change change)
{
    std::shared_ptr<Queue> q;
    {
        WindowRegistry& reg = Reg();
        std::lock_guard<std::mutex> g(reg.lock);
        auto it = reg.sockets.find(socket);
        if (it == reg.sockets.end()) return;
        change(it->second);
        q = it->second.queue;
    }
    WakeOwner(q);
}

}  // namespace

void SocketReceived(int socket, std::int32_t error)
{
    ChangeRegistration(socket, [&](SocketReg& r) {
        r.readPending = false;
        if (error != 0 && error != kWsaEWouldBlock && r.error == 0) r.error = error;
    });
}

void SocketWouldBlock(int socket)
{
    ChangeRegistration(socket, [](SocketReg& r) { r.writeArmed = true; });
}

}  // namespace detail

}  // namespace plat
