// A serial line on a terminal device: opened exclusively, configured in raw mode through termios2 (any bit
// rate, standard or not), read and written with deadlines, watched for received data by an event thread.
//
// Open takes only a character device that is a terminal. It holds an exclusive flock on the device for as
// long as it is open, so that a second open of the same device fails even for root, and also sets TIOCEXCL
// for programs that do not lock. Every result is an errno value: 0 is success.
//
// What termios cannot express is approximated: DTR and RTS handshakes raise the line (the kernel has a
// CTS/RTS handshake, CRTSCTS, but none on DTR or DSR); RTS toggling raises RTS. A byte received with a
// parity error reads as 0 when parity is checked. On a pseudo-terminal the modem lines do not exist, and
// setting them is skipped. With software flow control the kernel consumes the XON and XOFF characters it
// receives: they never reach a read.
//
// A SerialLine is used by one thread at a time, except that InputCount may run while another thread reads
// or writes. SerialWatch runs a thread of its own and calls its handler there.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Event.h"
#include "platform/UniqueFd.h"

namespace plat {

enum class SerialParity { None, Odd, Even, Mark, Space };
enum class SerialStopBits { One, OneAndHalf, Two };
// A modem control line the host drives: held low, held high, or used as a handshake.
enum class SerialControl { Low, High, Handshake };

struct SerialLineSettings {
    std::uint32_t bitRate = 9600;
    int dataBits = 8;  // 5 to 8
    SerialParity parity = SerialParity::None;
    bool parityCheck = false;
    SerialStopBits stopBits = SerialStopBits::One;
    bool ctsOutputFlow = false;  // output waits for CTS
    bool xonXoffOutput = false;  // output stops at XOFF received, goes on at XON
    bool xonXoffInput = false;   // XOFF sent when the input fills, XON when it drains
    unsigned char xonChar = 0x11;
    unsigned char xoffChar = 0x13;
    SerialControl dtr = SerialControl::Low;
    SerialControl rts = SerialControl::Low;
};

struct SerialIo {
    std::size_t count = 0;  // bytes transferred (also when error is set)
    int error = 0;
};

class SerialLine {
public:
    SerialLine() = default;
    ~SerialLine() { Close(); }
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // 0, or: ENOTTY (not a terminal character device), EBUSY (open elsewhere), or the errno of the open.
    // A failed Open leaves the line closed.
    int Open(const std::string& device);
    // Releases the exclusive hold and closes the device; does nothing when closed.
    void Close();
    bool IsOpen() const;
    int Fd() const { return fd_.get(); }

    int Apply(const SerialLineSettings& settings);

    // Reads up to size bytes. Returns when size bytes have arrived; when totalMs has passed since the call
    // (negative: no limit); when intervalMs has passed without a byte after the first one (negative: no
    // limit); or at once with what is waiting when totalMs is 0. EIO once the line has hung up.
    SerialIo Read(void* data, std::size_t size, std::int64_t totalMs, std::int64_t intervalMs);
    // Writes size bytes, or what it could before totalMs passed (negative: no limit).
    SerialIo Write(const void* data, std::size_t size, std::int64_t totalMs);
    // The bytes waiting to be read.
    int InputCount(std::size_t& count);
    // Drops what waits in both directions.
    int Purge();
    // The modem status bits (TIOCM_*); 0 on a pseudo-terminal.
    int ModemStatus(int& bits);

private:
    // Guards fd_ between Close and InputCount, which may come from different threads.
    mutable std::mutex lock_;
    UniqueFd fd_;
};

// The event thread of an open line: it waits (epoll) for the line and a stop event and calls the handler on
// its own thread: Received each time new data arrives, Error once when the line hangs up or fails (EPOLLHUP,
// EPOLLERR), after which the line is no longer watched.
class SerialWatch {
public:
    enum : std::uint32_t { Received = 1, Error = 2 };
    using Handler = std::function<void(std::uint32_t events)>;

    SerialWatch() = default;
    ~SerialWatch() { Stop(); }
    SerialWatch(const SerialWatch&) = delete;
    SerialWatch& operator=(const SerialWatch&) = delete;

    // Starts watching fd (which must stay open until Stop); 0 or an errno value.
    int Start(int fd, Handler handler);
    // Stops the thread and waits for it; safe when not started. Not from the handler.
    void Stop();

private:
    void Run(const UniqueFd& epoll, Handler handler);

    Event stop_{Event::ManualReset};
    std::thread thread_;
};

}  // namespace plat
