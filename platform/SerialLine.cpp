#include "platform/SerialLine.h"

// termios2 (any bit rate) comes from the kernel's own header, which cannot share a unit with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Clock.h"
#include "platform/ClockPoll.h"

namespace plat {

namespace {

// Waits until fd reports one of events or the deadline passes: 1 ready, 0 at the deadline, -errno.
int WaitFor(int fd, short events, std::int64_t deadlineNs)
{
    std::vector<pollfd> fds{pollfd{fd, events, 0}};
    const int n = ClockPoll(fds, deadlineNs);
    if (n < 0) return -errno;
    if (n == 0) return 0;
    if (fds[0].revents & POLLNVAL) return -EBADF;
    return 1;
}

std::int64_t DeadlineNs(std::int64_t ms)
{
    if (ms < 0) return kNoDeadline;
    return CurrentClock().SteadyNs() + ms * 1000000;
}

// A modem line set or cleared; lines a pseudo-terminal does not have are no failure.
int SetModemLine(int fd, int line, bool high)
{
    if (ioctl(fd, high ? TIOCMBIS : TIOCMBIC, &line) == 0) return 0;
    return errno == ENOTTY || errno == EINVAL ? 0 : errno;
}

tcflag_t SizeFlag(int dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

tcflag_t ParityFlags(SerialParity parity)
{
    switch (parity) {
    case SerialParity::Odd: return PARENB | PARODD;
    case SerialParity::Even: return PARENB;
    case SerialParity::Mark: return PARENB | CMSPAR | PARODD;
    case SerialParity::Space: return PARENB | CMSPAR;
    case SerialParity::None: break;
    }
    return 0;
}

}  // namespace

int SerialLine::Open(const std::string& device)
{
    if (IsOpen()) return EBUSY;
    UniqueFd owned(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int fd = owned.get();
    if (fd < 0) return errno;
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISCHR(st.st_mode) || !isatty(fd)) {
        error = ENOTTY;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? EBUSY : errno;
    } else if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        error = errno;
    }
    if (error != 0) return error;
    std::lock_guard<std::mutex> guard(lock_);
    fd_ = std::move(owned);
    return 0;
}

void SerialLine::Close()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!fd_) return;
    ioctl(fd_.get(), TIOCNXCL);  // the device may stay open elsewhere; it must not stay barred
    fd_.reset();                 // also releases the flock
}

bool SerialLine::IsOpen() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<bool>(fd_);
}

int SerialLine::Apply(const SerialLineSettings& s)
{
    if (!fd_) return EBADF;
    termios2 t{};
    if (ioctl(fd_.get(), TCGETS2, &t) != 0) return errno;
    // Raw: no translation, no echo, no signals, no line editing; a read waits for one byte at least (the
    // descriptor is non-blocking, so an empty read says EAGAIN and only a hung-up line reads 0).
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
    t.c_cflag |= CLOCAL | CREAD | BOTHER | SizeFlag(s.dataBits) | ParityFlags(s.parity);
    if (s.stopBits != SerialStopBits::One) t.c_cflag |= CSTOPB;  // 1.5 with five data bits, as a UART does
    if (s.ctsOutputFlow || s.rts == SerialControl::Handshake) t.c_cflag |= CRTSCTS;
    if (s.parityCheck) t.c_iflag |= INPCK;
    if (s.xonXoffOutput) t.c_iflag |= IXON;
    if (s.xonXoffInput) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = s.xonChar;
    t.c_cc[VSTOP] = s.xoffChar;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_ispeed = t.c_ospeed = s.bitRate;
    if (ioctl(fd_.get(), TCSETS2, &t) != 0) return errno;

    if (int e = SetModemLine(fd_.get(), TIOCM_DTR, s.dtr != SerialControl::Low)) return e;
    if (s.rts != SerialControl::Handshake && !s.ctsOutputFlow)
        if (int e = SetModemLine(fd_.get(), TIOCM_RTS, s.rts != SerialControl::Low)) return e;
    return 0;
}

SerialIo SerialLine::Read(void* data, std::size_t size, std::int64_t totalMs, std::int64_t intervalMs)
{
    SerialIo io;
    if (!fd_) {
        io.error = EBADF;
        return io;
    }
    auto* bytes = static_cast<unsigned char*>(data);
    const std::int64_t total = DeadlineNs(totalMs);
    std::int64_t lastByte = 0;
    while (io.count < size) {
        const ssize_t n = read(fd_.get(), bytes + io.count, size - io.count);
        if (n > 0) {
            io.count += static_cast<std::size_t>(n);
            lastByte = CurrentClock().SteadyNs();
            continue;
        }
        if (n == 0) {  // a hung-up terminal reads 0 at once, forever
            io.error = EIO;
            return io;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            io.error = errno;
            return io;
        }
        if (totalMs == 0) return io;
        std::int64_t deadline = total;
        if (intervalMs >= 0 && io.count > 0 && lastByte + intervalMs * 1000000 < deadline)
            deadline = lastByte + intervalMs * 1000000;
        const int r = WaitFor(fd_.get(), POLLIN, deadline);
        if (r == 0) return io;
        if (r < 0) {
            io.error = -r;
            return io;
        }
    }
    return io;
}

SerialIo SerialLine::Write(const void* data, std::size_t size, std::int64_t totalMs)
{
    SerialIo io;
    if (!fd_) {
        io.error = EBADF;
        return io;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::int64_t deadline = DeadlineNs(totalMs);
    while (io.count < size) {
        const ssize_t n = write(fd_.get(), bytes + io.count, size - io.count);
        if (n > 0) {
            io.count += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            io.error = errno;
            return io;
        }
        const int r = WaitFor(fd_.get(), POLLOUT, deadline);
        if (r == 0) return io;
        if (r < 0) {
            io.error = -r;
            return io;
        }
    }
    return io;
}

int SerialLine::InputCount(std::size_t& count)
{
    std::lock_guard<std::mutex> guard(lock_);
    count = 0;
    if (!fd_) return EBADF;
    int waiting = 0;
    if (ioctl(fd_.get(), FIONREAD, &waiting) != 0) return errno;
    count = waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
    return 0;
}

int SerialLine::Purge()
{
    if (!fd_) return EBADF;
    return ioctl(fd_.get(), TCFLSH, TCIOFLUSH) == 0 ? 0 : errno;
}

int SerialLine::ModemStatus(int& bits)
{
    bits = 0;
    if (!fd_) return EBADF;
    if (ioctl(fd_.get(), TIOCMGET, &bits) == 0) return 0;
    bits = 0;
    return errno == ENOTTY || errno == EINVAL ? 0 : errno;
}

// ----- the event thread -----

int SerialWatch::Start(int fd, Handler handler)
{
    if (thread_.joinable()) return EBUSY;
    UniqueFd epoll(epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) return errno;
    // Edge-triggered: one report per arrival of data, as the line's "character received" event, and no
    // repeated reports while the reader has not yet taken what waits.
    epoll_event line{};
    line.events = EPOLLIN | EPOLLET;
    line.data.fd = fd;
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = stop_.Fd();
    if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &line) != 0 ||
        epoll_ctl(epoll.get(), EPOLL_CTL_ADD, stop_.Fd(), &stop) != 0)
        return errno;
    stop_.Reset();
    try {
        thread_ = std::thread([this, epoll = std::move(epoll), handler = std::move(handler)] { Run(epoll, handler); });
    } catch (...) {
        return EAGAIN;
    }
    return 0;
}

void SerialWatch::Stop()
{
    if (!thread_.joinable()) return;
    stop_.Set();
    thread_.join();
}

void SerialWatch::Run(const UniqueFd& epoll, Handler handler)
{
    bool watching = true;
    for (;;) {
        epoll_event events[2];
        const int n = epoll_wait(epoll.get(), events, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (watching) handler(Error);
            stop_.Wait(-1);
            break;
        }
        bool stopping = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == stop_.Fd()) {
                stopping = true;
                continue;
            }
            if (!watching) continue;
            if (events[i].events & (EPOLLHUP | EPOLLERR)) {
                // Reported once (a hung-up line also reads as readable, but has nothing to read): the line is
                // dropped from the set, so it cannot keep waking the thread.
                epoll_ctl(epoll.get(), EPOLL_CTL_DEL, events[i].data.fd, nullptr);
                watching = false;
                handler(Error);
            } else if (events[i].events & EPOLLIN) {
                handler(Received);
            }
        }
        if (stopping) break;
    }
}

}  // namespace plat
