// Per-thread message queues and the windows that receive their messages.
//
// A window belongs to the thread that creates it; its procedure runs only on that thread and only while
// the thread pumps (PeekAndDispatch, or a MsgWait followed by dispatching). Window ids are never
// reused. Messages keep their order; a message for a window destroyed meanwhile is dropped.
//
// Retrieval order: messages sent from other threads, then posted messages (socket events included),
// then due timers. A thread's queue, its windows, timers and socket registrations end with the thread.
//
// Sockets registered with AsyncSelect have their readiness turned into messages on the owning thread:
// the second parameter holds the event (kFdRead, kFdWrite, kFdClose) in its low 16 bits and the
// socket error code in its high 16 bits, the first parameter is the socket. The rules:
//  - kFdWrite once when a connected socket is registered or its connect completes, then again only
//    after a send that would have blocked;
//  - kFdRead when data waits, not again until the socket is read (recv re-arms it);
//  - kFdClose once, after the received data has been read, with the error of a reset or failed connect;
//  - unregistering (events 0), re-registering or closing the socket drops its queued messages.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/Event.h"

namespace plat {

using Hwnd = std::uint64_t;  // 0: no window

constexpr std::uint32_t kWmTimer = 0x0113;
constexpr std::uint32_t kWmUser = 0x0400;

using WindowProc = std::function<std::intptr_t(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)>;

// A window owned by the thread that constructs it. Destruction (from any thread) drops its queued
// messages, timers and socket registrations and releases senders waiting on it.
class Window {
public:
    explicit Window(WindowProc proc);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Hwnd Handle() const { return handle_; }

private:
    Hwnd handle_;
};

bool IsWindow(Hwnd window);

// Queues a message for the window's thread; false when the window does not exist.
bool PostMessage(Hwnd window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Runs the window procedure on its thread and waits for its result. On the owning thread it is a direct
// call. While waiting, messages sent to the calling thread are served. False when the window does not
// exist, or is destroyed or its thread ends before the message is answered.
bool SendMessage(Hwnd window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                 std::intptr_t* result = nullptr);

// Inside a window procedure handling a sent message: answers the sender now, so it need not wait for
// the procedure to return. Does nothing otherwise.
void ReplyMessage(std::intptr_t result);

// A timer posting kWmTimer (wParam = id) to the window every intervalMs (at least 10 ms) on the steady
// clock. Setting an existing id restarts it. A due timer yields one message until it is dispatched.
bool SetWindowTimer(Hwnd window, std::uintptr_t id, std::uint32_t intervalMs);
bool KillWindowTimer(Hwnd window, std::uintptr_t id);

// Removes one message of the calling thread's queue and runs its window procedure; false when there was
// none.
bool PeekAndDispatch();
// PeekAndDispatch without looking at the sockets: only what the queue already holds (after a MsgWait that
// has just looked at them).
bool DispatchQueued();

// Waits for any of the events, for input in the calling thread's queue, or for the time-out (negative:
// none). Returns the lowest index of a signalled event (taking an auto-reset signal), events.size()
// when input is waiting, kWaitTimeout or kWaitFailed. Input counts before the time-out.
//
// spinUs: before it sleeps, the wait looks again and again without sleeping for up to that many
// microseconds of real time (within the time-out), so that an answer expected within microseconds does
// not cost the thread a wake-up. Only where the process may run on more than one processor: on one, the
// spin would only keep the thread it waits for from running.
int MsgWait(std::span<Event* const> events, std::int32_t timeoutMs, std::int32_t spinUs = 0);

// Ends the calling thread's queue now (Thread does this when Execute returns).
void EndThreadMessages();

constexpr std::int32_t kFdRead = 1;
constexpr std::int32_t kFdWrite = 2;
constexpr std::int32_t kFdClose = 32;

// Registers a socket's events with a window (events 0: unregisters); replaces an earlier registration.
// A registered socket is non-blocking. False with the socket error set (LastSocketError) for an unknown window or
// descriptor.
bool AsyncSelect(int socket, Hwnd window, std::uint32_t message, std::int32_t events);

// Hooks of the socket calls into the registrations.
namespace detail {
void SocketClosing(int socket);
void SocketReceived(int socket, std::int32_t error);
void SocketWouldBlock(int socket);
}  // namespace detail

}  // namespace plat
