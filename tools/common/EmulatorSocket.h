// The TCP side that the emulators of outside peers share: a listener on an IPv4 address (non-blocking,
// close-on-exec, SO_REUSEADDR; port 0 takes a free one) and a stop signal that every wait of the emulator's
// threads also watches, so that Stop ends them all at once. Waits are in real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class XEmulatorSocket {
public:
    XEmulatorSocket() = default;
    ~XEmulatorSocket();
    XEmulatorSocket(const XEmulatorSocket&) = delete;
    XEmulatorSocket& operator=(const XEmulatorSocket&) = delete;

    // Binds, listens and makes the stop signal; false with the reason.
    bool Listen(const std::string& address, std::uint16_t port, std::string& why);
    std::uint16_t Port() const { return FPort; }
    // Sets the stop signal (once); the waits below return false from then on.
    void SignalStop();
    bool Stopping() const { return FStopping.load(); }
    // Closes the listener and the signal (after the threads that wait on them have been joined).
    void Close();

    // The next connection (non-blocking, close-on-exec); -1 once stopped.
    int AcceptNext();
    // Waits until the connection has something to read (or has ended); false when stopped.
    bool WaitReadable(int fd) const;
    // Writes all the bytes, waiting while the connection is full; false when it fails or the emulator stops.
    bool WriteAll(int fd, std::string_view bytes) const;
    // Waits ms; false when stopped meanwhile.
    bool Pause(int ms) const;

private:
    // Waits for the events on fd (none: only the stop signal) up to ms (-1: no limit); false when stopped.
    bool WaitFor(int fd, short events, int ms) const;

    int FListener = -1;
    int FStopPipe[2] = {-1, -1};
    std::uint16_t FPort = 0;
    std::atomic<bool> FStopping{false};
};
