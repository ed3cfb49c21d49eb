// The Fujitsu Team magnetic-stripe readers on USB HID (vendor 04C5, product 1307, interface "mi_00"): the
// reader's command frames with a sequence number per device and a checksum, the three commands the service
// uses (reset, MSR response on, get swipe), the acknowledgements, and the track frames decoded into text.
// Every connected reader is driven at once: each command goes to all, the first answer wins.
//
// Command frame, after the report id 0x00: STX 0x02, the frame length (STX through checksum), the command,
// the device's sequence number, the parameters, the two's complement of the sum of the bytes before it.
// Reader frames in an input report (index 0 the report id): 1 STX, 2 length, 3 command, 4 sequence,
// 5 response code, then by kind: an acknowledgement (length 6); a status frame (length 8: track, status);
// a track frame (length at least 10, response 0: track, status, data length n, n track bytes, and a second
// block of track, status, length m and m bytes when the frame is longer). A track byte b decodes to
// (b & 0x3F) + 0x20 on track 1 and (b & 0x0F) + 0x30 on track 2; a track's text is its characters without
// the last one.
//
// The waits poll: acknowledgements every 50 ms for up to 3 s, a swipe every 100 ms (300 ms once a track is
// in). Each sleep also ends when the cancel event (the owning thread's terminate signal) is set, and a
// cancelled wait gives up at once: a swipe wait then answers 0 and keeps no track.
//
// Track text is card data: it is never logged, and every buffer that held it is wiped.
//
// All calls come from the owning reader thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "service/readers/USBHIDBaseConduit.h"

// The sequence counter of one matched device: starts at 1, each command takes the current value and
// advances it, from 255 back to 1 (0 is never sent); every reset attempt returns all counters to 1.
struct XFujitsuHexSeqCounters {
    std::string DevicePath;
    std::uint8_t Counter = 1;
};

// One track block of a track frame: its track number and status, and where its bytes lie in the report.
struct XTrackBlock {
    std::uint8_t Track = 0;
    std::uint8_t Status = 0;
    std::size_t First = 0;
    std::size_t Length = 0;
};

// What an input report holds, judged only on bytes it has (index 0 the report id): shorter than 7 bytes;
// an acknowledgement of Command (indexes 1 to 3: STX, 0x06, Command); a status frame of a swipe (STX, 0x08,
// the MSR command and a non-zero status at index 7); a track frame (STX, a length of at least 10, the MSR
// command, response code 0 and its track and status at indexes 6 and 7); or anything else.
enum class XReaderFrame { Short, Ack, Status, Track, Other };
XReaderFrame ClassifyReport(const XBytes& Report, std::uint8_t Command);

// The blocks of the track frame in Report (a whole input report): the first, and the second when the frame
// length says one follows (HasSecond). False when a block's declared bytes reach past the end of the report.
bool ReadTrackBlocks(const XBytes& Report, XTrackBlock& First, XTrackBlock& Second, bool& HasSecond);
// The character a track byte stands for on track 1 or 2.
char DecodeTrackByte(std::uint8_t Track, std::uint8_t Byte);
// The blocks of the track frame in Report decoded into the buffer of their track (Buffer1, Buffer2; a block
// of another track is skipped), each buffer as long as its block. False, with neither buffer touched, when
// a block reaches past the end of the report. HasSecond: the frame held a second block.
bool DecodeTrackFrame(const XBytes& Report, std::string& Buffer1, std::string& Buffer2, bool& HasSecond);

class ZUSBHIDFujitsuTeamMSRConduit : public ZUSBHIDBaseConduit {
public:
    // Results of GetSwipeFromDevice.
    enum : int { gsNoSwipe = 0, gsSwipe = 1, gsReadError = 2, gsTimeout = 3 };

    ZUSBHIDFujitsuTeamMSRConduit(plat::HidBackend& Backend, plat::Event* Cancel = nullptr);
    // Resets the readers when devices are open.
    ~ZUSBHIDFujitsuTeamMSRConduit() override;

    // Finds, opens and resets the readers (once; later calls answer HasDevices). A matched reader that cannot
    // be opened, or has no input or output report, is left out, so HasDevices means a reader is in use.
    bool OpenDevices();
    bool HasDevices() const { return !FPaths.empty(); }
    void SetDeadlines(std::uint16_t Milliseconds);
    void SetDeadlines(std::uint16_t Milliseconds, const std::string& Path);
    // The path's current counter, then advanced; 0 when the path has none.
    std::uint8_t NextSequence(const std::string& Path);
    // Frame: STX, length, command, a placeholder sequence byte and the parameters. Each device gets it with
    // its own sequence number and the checksum; then one WriteToAllAsync with reads armed.
    bool SendCommand(XBytes Frame);
    // 0: Report and Path are the first device's (in FPaths order) whose input report arrived, which is then
    // cleared; 2: no device's deadline is pending any more (all reads are cancelled); else 1.
    int InputReportHasData(XBytes& Report, std::string& Path);
    // Clears the device's input report and arms a new read into it.
    void RearmRead(const std::string& Path);

    bool SendResetCmd();
    bool SendMSRReponseOnCmd();
    // Response on, then get swipe, then the wait: gsSwipe with track 1 text followed by track 2 text in Text,
    // gsReadError, gsTimeout (the reader timed out, every wait ran out or the command could not be sent) or
    // gsNoSwipe. A reader that sends one track gives the other one second to come.
    int GetSwipeFromDevice(std::string& Text, std::uint16_t Timeout);

    const std::vector<std::string>& Paths() const { return FPaths; }

private:
    bool Pause(std::uint16_t Milliseconds);
    bool Cancelled() const { return FCancel && FCancel->IsSet(); }
    bool SendRetrying(const XBytes& Frame, const char* RetryText, const char* GiveUpText);
    // Polls for one acknowledgement of Command per device; the number of devices that acknowledged.
    std::size_t WaitForAcks(std::uint8_t Command, bool ForReset);

    plat::Event* FCancel;
    plat::Event FSleep{plat::Event::AutoReset};  // never set: the sleeps of a conduit without a cancel event
    std::vector<XFujitsuHexSeqCounters> FSeqCounters;
    std::vector<std::string> FPaths;
    TDeadline FSwipeDeadline = 0;
};
