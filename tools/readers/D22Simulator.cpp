#include "tools/readers/D22Simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

std::string Checksummed(std::string frame)
{
    unsigned sum = 0;
    for (char c : frame) sum += static_cast<unsigned char>(c);
    frame += static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
    return frame;
}

// A track's data bytes: the character codes and their exclusive or.
std::string TrackData(const std::string& text, bool track1)
{
    std::string data;
    unsigned char lrc = 0;
    for (char c : text) {
        const unsigned char code = track1 ? (static_cast<unsigned char>(c) - 0x20) & 0x3F
                                          : (static_cast<unsigned char>(c) - 0x30) & 0x0F;
        data += static_cast<char>(code);
        lrc ^= code;
    }
    data += static_cast<char>(lrc);
    return data;
}

bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string D22Simulator::SwipeFrame(const std::string& track1, const std::string& track2, std::uint8_t status1,
                                     std::uint8_t status2)
{
    std::vector<std::string> blocks;
    if (!track1.empty())
        blocks.push_back(std::string{'\x01', static_cast<char>(status1)} + "?" + TrackData(track1, true));
    if (!track2.empty())
        blocks.push_back(std::string{'\x02', static_cast<char>(status2)} + "?" + TrackData(track2, false));
    std::string body;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::string& b = blocks[i];
        b[2] = static_cast<char>(b.size() - 3);  // the data length
        body += b;
        if (i + 1 < blocks.size()) body += '\x00';
    }
    std::string frame = std::string{'\x02', '\x00', '\x03', '\x01', '\x00'} + body;
    frame[1] = static_cast<char>(frame.size() + 1);
    return Checksummed(frame);
}

std::string D22Simulator::AnswerFrame(std::uint8_t command, std::uint8_t sequence)
{
    return Checksummed(std::string{'\x02', '\x06', static_cast<char>(command), static_cast<char>(sequence), '\x00'});
}

D22Simulator::D22Simulator()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error_ = std::string("no pseudo-terminal: ") + std::strerror(errno);
        if (master_ >= 0) close(master_);
        master_ = -1;
        return;
    }
    char name[128] = {};
    if (ptsname_r(master_, name, sizeof name) == 0) slavePath_ = name;
    slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) {
        error_ = "cannot open " + slavePath_ + ": " + std::strerror(errno);
        if (slave_ >= 0) close(slave_);
        close(master_);
        master_ = slave_ = -1;
        return;
    }
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    thread_ = std::thread([this] { Run(); });
}

D22Simulator::~D22Simulator()
{
    HangUp();
    if (slave_ >= 0) close(slave_);
}

void D22Simulator::HangUp()
{
    stop_.Set();
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
    master_ = -1;
}

void D22Simulator::SetAnswering(bool answering)
{
    std::lock_guard<std::mutex> g(lock_);
    answering_ = answering;
}

std::vector<std::string> D22Simulator::Commands()
{
    std::lock_guard<std::mutex> g(lock_);
    return commands_;
}

std::string D22Simulator::Received()
{
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

namespace {

template <class Done>
bool WaitReal(Done done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

bool D22Simulator::WaitForCommands(std::size_t n, int timeoutMs)
{
    return WaitReal([&] { return Commands().size() >= n; }, timeoutMs);
}

bool D22Simulator::WaitForReceived(std::size_t n, int timeoutMs)
{
    return WaitReal([&] { return Received().size() >= n; }, timeoutMs);
}

bool D22Simulator::Swipe(const std::string& track1, const std::string& track2, std::uint8_t status1,
                         std::uint8_t status2)
{
    return Send(SwipeFrame(track1, track2, status1, status2));
}

bool D22Simulator::Send(const std::string& bytes) { return master_ >= 0 && WriteAll(master_, bytes); }

void D22Simulator::Run()
{
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) return;
        unsigned char bytes[256];
        const ssize_t n = read(master_, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) Take(bytes[i]);
    }
}

// Collects a command frame (STX, its length, the rest) and answers it when it is whole.
void D22Simulator::Take(unsigned char byte)
{
    std::string answer;
    {
        std::lock_guard<std::mutex> g(lock_);
        received_ += static_cast<char>(byte);
        if (frame_.empty() && byte != 0x02) return;  // noise between frames
        frame_ += static_cast<char>(byte);
        if (frame_.size() < 2 || frame_.size() < static_cast<unsigned char>(frame_[1])) return;
        commands_.push_back(frame_);
        if (answering_ && frame_.size() >= 4)
            answer = AnswerFrame(static_cast<unsigned char>(frame_[2]), static_cast<unsigned char>(frame_[3]));
        frame_.clear();
    }
    if (!answer.empty()) WriteAll(master_, answer);
}
