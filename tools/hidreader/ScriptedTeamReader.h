// Fujitsu Team magnetic-stripe readers played in-process on the devices of a FakeHidraw tree, from a script
// per device. The reader reads each output report the host writes (report id 0, then the command frame),
// checks its frame and checksum and answers with 64-byte input reports (an unnumbered device's reports, as
// hidraw hands them over): an acknowledgement of reset and of MSR response on with the scripted codes, and
// for each get-swipe command an optional acknowledgement and then the next scripted swipe answer (none
// left: silence). A frame with a bad checksum is answered 0x97, an unknown command 0x80.
//
// The frames are built here from their byte layout, apart from the service's own code, so that a fault
// cannot hide on both sides. Answers are sent on the program's clock (a FakeClock in tests): Idle tells a
// clock driver when everything written has been read and answered and no answer is due, so that advancing
// the clock then cannot overtake the reader.
//
// The reader runs on a thread of its own; every public call is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "tools/hidreader/FakeHidraw.h"

namespace tools {

using XFrame = std::vector<std::uint8_t>;

// Frames from STX through the checksum.
XFrame AckFrame(std::uint8_t command, std::uint8_t sequence, std::uint8_t code);
XFrame StatusFrame(std::uint8_t sequence, std::uint8_t track, std::uint8_t status);
// A track as the card holds it: the reader sends its characters and one check character after them.
struct XTrack {
    std::uint8_t Track = 2;
    std::uint8_t Status = 0;
    std::string Text;
};
// One or two track blocks in a frame.
XFrame TrackFrame(std::uint8_t sequence, const std::vector<XTrack>& blocks);
// A track's characters as the reader's bytes, with the check character.
std::vector<std::uint8_t> EncodeTrack(std::uint8_t track, const std::string& text);

// One input report the reader sends.
struct XReaderReport {
    XFrame Frame;              // from STX on; the report is padded with zeros to 64 bytes
    bool EchoSequence = true;  // byte 3 := the sequence number of the command answered, checksum made again
    std::int64_t AfterMs = 0;  // after the one before it (the first: after the command)
};
using XSwipeAnswer = std::vector<XReaderReport>;

struct XReaderScript {
    std::optional<std::uint8_t> ResetAck = 0x00;  // none: the reader does not answer
    std::optional<std::uint8_t> ResponseOnAck = 0x00;
    std::optional<std::uint8_t> GetSwipeAck;  // an acknowledgement sent before the swipe answer
    std::deque<XSwipeAnswer> Swipes;          // the answers to the get-swipe commands, in order
};

class ScriptedTeamReader {
public:
    static constexpr std::size_t kReportLength = 64;

    // Plays every device of the tree (from the script given for it, else the default script).
    explicit ScriptedTeamReader(FakeHidraw& tree);
    ~ScriptedTeamReader();
    ScriptedTeamReader(const ScriptedTeamReader&) = delete;
    ScriptedTeamReader& operator=(const ScriptedTeamReader&) = delete;

    void SetScript(int device, XReaderScript script);
    void QueueSwipe(int device, XSwipeAnswer answer);

    // The output reports the device received, as written (report id first), oldest first.
    std::vector<std::vector<std::uint8_t>> Received(int device);
    // The same cut to their frames (STX through the checksum by the frame's length byte).
    std::vector<XFrame> Frames(int device);
    // The get-swipe commands the device received.
    int GetSwipeCount(int device);

    bool Idle();

private:
    struct XPending {
        int Fd;
        std::int64_t DueNs;
        std::vector<std::uint8_t> Report;
    };
    struct XDeviceState {
        XReaderScript Script;
        std::vector<std::vector<std::uint8_t>> Received;
        int GetSwipes = 0;
    };

    void Run();
    void Serve(int device, int fd);
    void Answer(int device, int fd, const std::vector<std::uint8_t>& written);
    void Schedule(int fd, std::int64_t dueNs, XFrame frame, std::optional<std::uint8_t> sequence);
    void SendDue();
    bool InputWaiting();

    FakeHidraw& tree_;
    std::mutex lock_;
    std::map<int, XDeviceState> devices_;
    std::vector<int> deadFds_;
    std::deque<XPending> pending_;
    plat::Event stop_{plat::Event::ManualReset};
    std::thread thread_;
};

}  // namespace tools
