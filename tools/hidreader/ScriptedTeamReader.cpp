#include "tools/hidreader/ScriptedTeamReader.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Clock.h"

namespace tools {

namespace {

constexpr std::uint8_t kSTX = 0x02;

// The check byte: what makes all the frame's bytes sum to 0 modulo 256.
void Seal(XFrame& frame)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) sum += frame[i];
    frame.back() = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

XFrame Framed(std::vector<std::uint8_t> body)
{
    // STX, the length, the body, the checksum.
    XFrame frame(body.size() + 3, 0);
    frame[0] = kSTX;
    std::copy(body.begin(), body.end(), frame.begin() + 2);
    frame[1] = static_cast<std::uint8_t>(frame.size());
    Seal(frame);
    return frame;
}

bool Sums(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count)
{
    unsigned sum = 0;
    for (std::size_t i = from; i < from + count; ++i) sum += bytes[i];
    return (sum & 0xFF) == 0;
}

}  // namespace

XFrame AckFrame(std::uint8_t command, std::uint8_t sequence, std::uint8_t code)
{
    return Framed({command, sequence, code});
}

XFrame StatusFrame(std::uint8_t sequence, std::uint8_t track, std::uint8_t status)
{
    return Framed({0x03, sequence, 0x00, track, status});
}

std::vector<std::uint8_t> EncodeTrack(std::uint8_t track, const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t check = 0;
    for (char c : text) {
        const auto b = static_cast<std::uint8_t>(track == 1 ? (c - 0x20) & 0x3F : (c - 0x30) & 0x0F);
        check ^= b;
        bytes.push_back(b);
    }
    bytes.push_back(check);
    return bytes;
}

XFrame TrackFrame(std::uint8_t sequence, const std::vector<XTrack>& blocks)
{
    std::vector<std::uint8_t> body{0x03, sequence, 0x00};
    for (const XTrack& t : blocks) {
        const std::vector<std::uint8_t> bytes = EncodeTrack(t.Track, t.Text);
        body.push_back(t.Track);
        body.push_back(t.Status);
        body.push_back(static_cast<std::uint8_t>(bytes.size()));
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    return Framed(body);
}

// ----- the reader -----

ScriptedTeamReader::ScriptedTeamReader(FakeHidraw& tree) : tree_(tree), thread_([this] { Run(); }) {}

ScriptedTeamReader::~ScriptedTeamReader()
{
    stop_.Set();
    thread_.join();
}

void ScriptedTeamReader::SetScript(int device, XReaderScript script)
{
    std::lock_guard guard(lock_);
    devices_[device].Script = std::move(script);
}

void ScriptedTeamReader::QueueSwipe(int device, XSwipeAnswer answer)
{
    std::lock_guard guard(lock_);
    devices_[device].Script.Swipes.push_back(std::move(answer));
}

std::vector<std::vector<std::uint8_t>> ScriptedTeamReader::Received(int device)
{
    std::lock_guard guard(lock_);
    return devices_[device].Received;
}

std::vector<XFrame> ScriptedTeamReader::Frames(int device)
{
    std::vector<XFrame> frames;
    for (const auto& report : Received(device)) {
        if (report.size() < 3) continue;
        const std::size_t length = std::min<std::size_t>(report[2], report.size() - 1);
        frames.emplace_back(report.begin() + 1, report.begin() + 1 + static_cast<std::ptrdiff_t>(length));
    }
    return frames;
}

int ScriptedTeamReader::GetSwipeCount(int device)
{
    std::lock_guard guard(lock_);
    return devices_[device].GetSwipes;
}

bool ScriptedTeamReader::InputWaiting()
{
    std::vector<pollfd> fds;
    for (const FakeHidraw::XPeer& peer : tree_.Peers())
        if (std::find(deadFds_.begin(), deadFds_.end(), peer.Fd) == deadFds_.end())
            fds.push_back(pollfd{peer.Fd, POLLIN, 0});
    return ::poll(fds.data(), fds.size(), 0) > 0 &&
           std::any_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents & POLLIN; });
}

bool ScriptedTeamReader::Idle()
{
    std::lock_guard guard(lock_);
    if (InputWaiting()) return false;
    const std::int64_t now = plat::CurrentClock().SteadyNs();
    return std::none_of(pending_.begin(), pending_.end(), [&](const XPending& p) { return p.DueNs <= now; });
}

void ScriptedTeamReader::Run()
{
    while (!stop_.IsSet()) {
        std::vector<FakeHidraw::XPeer> peers;
        bool scheduled;
        {
            std::lock_guard guard(lock_);
            tree_.Opened().Reset();
            for (const FakeHidraw::XPeer& peer : tree_.Peers())
                if (std::find(deadFds_.begin(), deadFds_.end(), peer.Fd) == deadFds_.end()) peers.push_back(peer);
            scheduled = !pending_.empty();
        }
        std::vector<pollfd> fds{{stop_.Fd(), POLLIN, 0}, {tree_.Opened().Fd(), POLLIN, 0}};
        for (const FakeHidraw::XPeer& peer : peers) fds.push_back(pollfd{peer.Fd, POLLIN, 0});
        // Real time: a due answer is noticed within a millisecond of the clock reaching it.
        ::poll(fds.data(), fds.size(), scheduled ? 1 : 20);

        std::lock_guard guard(lock_);
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents & POLLIN) {
                Serve(peers[i - 2].Device, peers[i - 2].Fd);
            } else if (fds[i].revents & (POLLHUP | POLLERR)) {
                deadFds_.push_back(peers[i - 2].Fd);
            }
        }
        SendDue();
    }
}

void ScriptedTeamReader::Serve(int device, int fd)
{
    for (;;) {
        std::vector<std::uint8_t> report(4096);
        const ssize_t n = ::recv(fd, report.data(), report.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) deadFds_.push_back(fd);  // the host closed its end
            return;
        }
        report.resize(static_cast<std::size_t>(n));
        devices_[device].Received.push_back(report);
        Answer(device, fd, report);
    }
}

void ScriptedTeamReader::Answer(int device, int fd, const std::vector<std::uint8_t>& written)
{
    // written[0] is the report id; the frame follows.
    if (written.size() < 6 || written[1] != kSTX) return;
    const std::size_t length = written[2];
    if (length < 5 || length + 1 > written.size()) return;
    const std::uint8_t command = written[3];
    const std::uint8_t sequence = written[4];
    const std::int64_t now = plat::CurrentClock().SteadyNs();
    if (!Sums(written, 1, length)) {
        Schedule(fd, now, AckFrame(command, sequence, 0x97), std::nullopt);
        return;
    }
    const std::vector<std::uint8_t> params(written.begin() + 5, written.begin() + static_cast<std::ptrdiff_t>(length));
    XDeviceState& state = devices_[device];
    const XReaderScript& script = state.Script;
    if (command == 0x00) {
        if (script.ResetAck) Schedule(fd, now, AckFrame(command, sequence, *script.ResetAck), std::nullopt);
    } else if (command == 0x03 && params == std::vector<std::uint8_t>{0x03, 0x01}) {
        if (script.ResponseOnAck) Schedule(fd, now, AckFrame(command, sequence, *script.ResponseOnAck), std::nullopt);
    } else if (command == 0x03 && params == std::vector<std::uint8_t>{0x01, 0x01, 0x03}) {
        ++state.GetSwipes;
        if (script.GetSwipeAck) Schedule(fd, now, AckFrame(command, sequence, *script.GetSwipeAck), std::nullopt);
        if (state.Script.Swipes.empty()) return;
        const XSwipeAnswer answer = std::move(state.Script.Swipes.front());
        state.Script.Swipes.pop_front();
        std::int64_t due = now;
        for (const XReaderReport& r : answer) {
            due += r.AfterMs * 1000000;
            Schedule(fd, due, r.Frame, r.EchoSequence ? std::optional<std::uint8_t>(sequence) : std::nullopt);
        }
    } else {
        Schedule(fd, now, AckFrame(command, sequence, 0x80), std::nullopt);
    }
    SendDue();
}

void ScriptedTeamReader::Schedule(int fd, std::int64_t dueNs, XFrame frame, std::optional<std::uint8_t> sequence)
{
    if (sequence && frame.size() > 4) {
        frame[3] = *sequence;
        Seal(frame);
    }
    frame.resize(kReportLength, 0);
    pending_.push_back(XPending{fd, dueNs, std::move(frame)});
}

void ScriptedTeamReader::SendDue()
{
    const std::int64_t now = plat::CurrentClock().SteadyNs();
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->DueNs > now) {
            ++it;
            continue;
        }
        if (std::find(deadFds_.begin(), deadFds_.end(), it->Fd) == deadFds_.end())
            ::send(it->Fd, it->Report.data(), it->Report.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        it = pending_.erase(it);
    }
}

}  // namespace tools
