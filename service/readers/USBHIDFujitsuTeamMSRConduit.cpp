#include "service/readers/USBHIDFujitsuTeamMSRConduit.h"

#include <algorithm>
#include <set>

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "core/_VuqBaseThread.h"
#include "core/_VuqConsole.h"

namespace {

constexpr std::uint8_t kFrameStart = 0x02;
constexpr std::uint8_t kCmdReset = 0x00;
constexpr std::uint8_t kCmdMsr = 0x03;
constexpr std::uint16_t kAckWaitMs = 3000;
constexpr std::uint16_t kSecondTrackMs = 1000;
constexpr int kSendAttempts = 4;

const XBytes kResetFrame = {kFrameStart, 0x06, kCmdReset, 0x00, 0x00};
const XBytes kResponseOnFrame = {kFrameStart, 0x07, kCmdMsr, 0x00, 0x03, 0x01};
const XBytes kGetSwipeFrame = {kFrameStart, 0x08, kCmdMsr, 0x00, 0x01, 0x01, 0x03};

// What a response code means to each command: acknowledged or not, and the line it is logged with (none
// when empty; the text may show the code).
struct XAckAnswer {
    bool Acknowledged;
    const char* Text;
    int Level;
};
struct XAckRow {
    int Code;  // -1: any code not listed
    XAckAnswer Reset, ResponseOn, GetSwipe;
};

constexpr XAckAnswer kQuiet{false, "", llDebug};
constexpr XAckAnswer kResetUnknown{false, "SendResetCmd returned unknown Response Code (0x%2.2x) @247", llError};
constexpr XAckAnswer kResponseOnUnknown{false, "SendMSRReponseOnCmd returned unknown Response Code (0x%2.2x) @378",
                                        llError};

constexpr XAckRow kAckRows[] = {
    {0x00, {true, "", llDebug}, {true, "", llDebug}, kQuiet},
    {0x23, kResetUnknown, {true, "Already On @348", llDebug}, kQuiet},
    {0x80,
     {false, "Illegal command parameters @227", llError},
     {false, "Illegal Command @353", llError},
     {false, "Failed to activate AutoInput Mode (0x80) - Illegal Command Parameter @507", llError}},
    {0x96,
     {true, "Transmitting buffer low @232", llDebug},
     {true, "Transmitting buffer low @358", llDebug},
     {false, "Command ack only (0x96) - Transmit buffer low @511", llDebug}},
    {0x97, {false, "Check-sum error @237", llError}, {false, "Check-sum error @363", llError}, kQuiet},
    {0x99,
     {false, "Illegal device number @242", llError},
     {false, "Illegal device number @368", llError},
     {false, "Failed to activate AutoInput Mode (0x99) - Illegal Device Number @515", llError}},
    {0x9A,
     kResetUnknown,
     {true, "Sequence NO. Error @373", llDebug},
     {false, "Failed to activate AutoInput Mode (0x9A) - Sequence NO Error @519", llError}},
    {-1, kResetUnknown, kResponseOnUnknown, kQuiet},
};

const XAckRow& AckRow(std::uint8_t code)
{
    for (const XAckRow& row : kAckRows)
        if (row.Code == code || row.Code < 0) return row;
    return kAckRows[std::size(kAckRows) - 1];
}

// Indexes 1 to 3 of a report: STX, the frame length and the command.
bool FrameHead(const XBytes& report, std::uint8_t length, std::uint8_t command)
{
    return report.size() > 3 && report[1] == kFrameStart && report[2] == length && report[3] == command;
}

}  // namespace

XReaderFrame ClassifyReport(const XBytes& Report, std::uint8_t Command)
{
    if (Report.size() < 7) return XReaderFrame::Short;
    if (FrameHead(Report, 0x06, Command)) return XReaderFrame::Ack;
    // Both frames of a swipe carry the track and status at indexes 6 and 7.
    if (Report.size() < 8) return XReaderFrame::Other;
    if (FrameHead(Report, 0x08, kCmdMsr) && Report[7] != 0) return XReaderFrame::Status;
    if (Report[1] == kFrameStart && Report[2] >= 10 && Report[3] == kCmdMsr && Report[5] == 0x00)
        return XReaderFrame::Track;
    return XReaderFrame::Other;
}

bool ReadTrackBlocks(const XBytes& Report, XTrackBlock& First, XTrackBlock& Second, bool& HasSecond)
{
    HasSecond = false;
    if (Report.size() < 9) return false;
    const std::size_t n = Report[8];
    First = XTrackBlock{Report[6], Report[7], 9, n};
    if (9 + n > Report.size()) return false;
    if (n + 10 >= Report[2]) return true;
    // The second block's header at n + 9, its bytes from n + 12.
    if (n + 12 > Report.size()) return false;
    const std::size_t m = Report[n + 11];
    Second = XTrackBlock{Report[n + 9], Report[n + 10], n + 12, m};
    if (n + 12 + m > Report.size()) return false;
    HasSecond = true;
    return true;
}

char DecodeTrackByte(std::uint8_t Track, std::uint8_t Byte)
{
    return static_cast<char>(Track == 1 ? (Byte & 0x3F) + 0x20 : (Byte & 0x0F) + 0x30);
}

bool DecodeTrackFrame(const XBytes& Report, std::string& Buffer1, std::string& Buffer2, bool& HasSecond)
{
    XTrackBlock first, second;
    if (!ReadTrackBlocks(Report, first, second, HasSecond)) return false;
    auto decode = [&](const XTrackBlock& block) {
        if (block.Track != 1 && block.Track != 2) return;
        std::string& buffer = block.Track == 1 ? Buffer1 : Buffer2;
        SecureWipe(buffer);
        buffer.reserve(block.Length);  // no growing: a freed buffer would keep track characters
        for (std::size_t i = 0; i < block.Length; ++i) buffer += DecodeTrackByte(block.Track, Report[block.First + i]);
    };
    decode(first);
    if (HasSecond) decode(second);
    return true;
}

// ----- construction -----

ZUSBHIDFujitsuTeamMSRConduit::ZUSBHIDFujitsuTeamMSRConduit(plat::HidBackend& Backend, plat::Event* Cancel)
    : ZUSBHIDBaseConduit("ZFUJHID", Backend), FCancel(Cancel)
{
    FVendorID = 0x04C5;
    FProductID = 0x1307;
    FInterfaceText = "mi_00";
}

ZUSBHIDFujitsuTeamMSRConduit::~ZUSBHIDFujitsuTeamMSRConduit()
{
    if (HasDevices()) SendResetCmd();
    FPaths.clear();
}

bool ZUSBHIDFujitsuTeamMSRConduit::Pause(std::uint16_t Milliseconds)
{
    if (!FCancel) {
        FSleep.Wait(Milliseconds);
        return true;
    }
    plat::Event* cancel[] = {FCancel};
    return plat::WaitForEvents(cancel, Milliseconds) != 0;
}

// ----- devices, deadlines, sequences -----

bool ZUSBHIDFujitsuTeamMSRConduit::OpenDevices()
{
    if (HasDevices()) return true;
    if (FHidGuid.D1 == 0 || !HIDDeviceExists(FPaths)) return false;
    FSeqCounters.clear();
    for (const std::string& path : FPaths) FSeqCounters.push_back({path, 1});
    for (const std::string& path : FPaths) RegisterForHIDDeviceNotifications(path);
    // Only readers that were opened and have both reports are driven: a reader that cannot be used would
    // otherwise turn every cycle into failed sends.
    auto unusable = [this](const std::string& path) {
        const XHIDDeviceRec* rec = DeviceRec(path);
        return !rec || rec->InputReport.empty() || rec->OutputReport.empty();
    };
    std::erase_if(FSeqCounters, [&](const XFujitsuHexSeqCounters& c) { return unusable(c.DevicePath); });
    std::erase_if(FPaths, unusable);
    if (!FPaths.empty()) SendResetCmd();
    return HasDevices();
}

void ZUSBHIDFujitsuTeamMSRConduit::SetDeadlines(std::uint16_t Milliseconds)
{
    for (const std::string& path : FPaths) SetDeviceDeadline(path, Milliseconds);
}

void ZUSBHIDFujitsuTeamMSRConduit::SetDeadlines(std::uint16_t Milliseconds, const std::string& Path)
{
    if (std::find(FPaths.begin(), FPaths.end(), Path) != FPaths.end()) SetDeviceDeadline(Path, Milliseconds);
}

std::uint8_t ZUSBHIDFujitsuTeamMSRConduit::NextSequence(const std::string& Path)
{
    for (XFujitsuHexSeqCounters& c : FSeqCounters) {
        if (c.DevicePath != Path) continue;
        const std::uint8_t current = c.Counter;
        c.Counter = current == 255 ? 1 : current + 1;
        return current;
    }
    return 0;
}

bool ZUSBHIDFujitsuTeamMSRConduit::SendCommand(XBytes Frame)
{
    for (const std::string& path : FPaths) {
        ClearInputReport(path);
        Frame[3] = NextSequence(path);
        // Report number 0, the frame, its checksum.
        XBytes report(Frame.size() + 2, 0x00);
        std::copy(Frame.begin(), Frame.end(), report.begin() + 1);
        report.back() = ByteChecksum(Frame);
        SetOutputReport(path, report);
    }
    return WriteToAllAsync(true);
}

bool ZUSBHIDFujitsuTeamMSRConduit::SendRetrying(const XBytes& Frame, const char* RetryText, const char* GiveUpText)
{
    for (int attempt = 1;; ++attempt) {
        if (SendCommand(Frame)) return true;
        if (attempt == kSendAttempts) {
            Log(Format(GiveUpText, LastError()), llError);
            return false;
        }
        Log(Format(RetryText, LastError()), llError);
        if (!Pause(100)) return false;
    }
}

int ZUSBHIDFujitsuTeamMSRConduit::InputReportHasData(XBytes& Report, std::string& Path)
{
    SecureWipe(Report);
    for (const std::string& path : FPaths) {
        if (GetReadStatus(path) != 0) continue;
        Log("InputReportHasData @895", llDebug);
        GetInputReport(path, Report);
        Path = path;
        ClearInputReport(path);
        return 0;
    }
    if (AnyDeadlinePending()) return 1;
    CancelDeviceIO();
    return 2;
}

void ZUSBHIDFujitsuTeamMSRConduit::RearmRead(const std::string& Path)
{
    ClearInputReport(Path);
    if (XHIDDeviceRec* rec = DeviceRec(Path)) ArmRead(*rec);
}

// ----- reset and response on -----

std::size_t ZUSBHIDFujitsuTeamMSRConduit::WaitForAcks(std::uint8_t Command, bool ForReset)
{
    std::set<std::string> acknowledged;  // a device counts once
    XBytes report;
    std::string path;
    int poll = 1;
    while (acknowledged.size() < FPaths.size() && poll != 2) {
        if (!Pause(50)) break;
        poll = InputReportHasData(report, path);
        if (poll != 0) continue;
        const XReaderFrame kind = ClassifyReport(report, Command);
        if (kind == XReaderFrame::Short) {
            ClearInputReport(path);
            continue;
        }
        if (kind != XReaderFrame::Ack) continue;
        const std::uint8_t code = report[5];
        const XAckAnswer& answer = ForReset ? AckRow(code).Reset : AckRow(code).ResponseOn;
        if (*answer.Text) Log(Format(answer.Text, code), answer.Level);
        if (answer.Acknowledged) acknowledged.insert(path);
        if (ForReset && answer.Acknowledged) FlushDeviceQueue(path);
        if (!ForReset || answer.Acknowledged) CancelDeviceIO(path);
        ClearInputReport(path);
    }
    SecureWipe(report);
    return acknowledged.size();
}

bool ZUSBHIDFujitsuTeamMSRConduit::SendResetCmd()
{
    Log("SendResetCmd BEGINS", llDebug);
    CancelDeviceIO();
    for (const std::string& path : FPaths) {
        FlushDeviceQueue(path);
        ClearInputReport(path);
    }
    SetDeadlines(kAckWaitMs);
    std::size_t acknowledged = 0;
    if (SendCommand(kResetFrame)) {
        acknowledged = WaitForAcks(kCmdReset, true);
    } else {
        Log("SendResetCmd failed to send @270", llError);
    }
    for (XFujitsuHexSeqCounters& c : FSeqCounters) c.Counter = 1;
    if (acknowledged < FPaths.size()) Log("SendResetCmd failed to send @282", llError);
    CancelDeviceIO();
    Log("SendResetCmd ENDS", llDebug);
    return acknowledged == FPaths.size();
}

bool ZUSBHIDFujitsuTeamMSRConduit::SendMSRReponseOnCmd()
{
    Log("SendMSRReponseOnCmd BEGINS", llDebug);
    SetDeadlines(kAckWaitMs);
    std::size_t acknowledged = 0;
    if (SendRetrying(kResponseOnFrame, "Failed to send MSR Response On command with error(0x%x), retrying @399",
                     "Failed to resend MSR Response On command with error(0x%x).  @403"))
        acknowledged = WaitForAcks(kCmdMsr, false);
    if (acknowledged < FPaths.size()) Log("SendMSRReponseOnCmd Response Timed Out", llDebug);
    CancelDeviceIO();
    Log("SendMSRReponseOnCmd ENDS", llDebug);
    return acknowledged == FPaths.size();
}

// ----- the swipe -----

int ZUSBHIDFujitsuTeamMSRConduit::GetSwipeFromDevice(std::string& Text, std::uint16_t Timeout)
{
    SendMSRReponseOnCmd();
    Log("GetSwipeFromDevice BEGINS", llDebug);
    SecureWipe(Text);
    std::string text1, text2;      // the tracks taken so far
    std::string buffer1, buffer2;  // the characters of a track just decoded
    int decoded = 0;
    int result = gsNoSwipe;
    bool cancelled = false;
    XBytes report, previous;
    std::string path;
    auto wait = [&](std::uint16_t ms) {
        if (!Pause(ms)) cancelled = true;
        return !cancelled;
    };
    auto ignore = [&]() {  // sleep 100 ms and listen again
        if (wait(100)) RearmRead(path);
    };
    // The wait ran out (the swipe's or every reader's): a time-out, unless a track was taken, however late in
    // the wait it came.
    auto ranOut = [&]() {
        if (decoded > 0) return;
        Log("Timeout waiting for swipe @723", llDebug);
        result = gsTimeout;
    };

    SetDeadlines(Timeout);
    SetDeadlineMs(FSwipeDeadline, Timeout);
    const bool sent = !Cancelled() &&
                      SendRetrying(kGetSwipeFrame, "Failed to send get swipe command with error(0x%x), retrying @685",
                                   "Failed to resend get swipe command with error(0x%x).  @689");
    if (Cancelled()) {
        cancelled = true;
    } else if (!sent) {
        result = gsTimeout;
    } else {
        while (!cancelled) {
            if (Cancelled()) {
                cancelled = true;
                break;
            }
            if (DeadlinePassed(FSwipeDeadline)) {
                ranOut();
                break;
            }
            DispatchAllMessages();
            SecureWipe(previous);
            previous.swap(report);
            const int poll = InputReportHasData(report, path);
            if (poll == 2) {
                ranOut();
                break;
            }
            if (poll == 1) {
                wait(decoded ? 300 : 100);
                continue;
            }
            Log("Swipe Data Received", llDebug);
            if (report == previous) {
                Log("Duplicate Response, Ignoring @510", llDebug);
                ignore();
                continue;
            }
            if (report.empty()) {
                wait(decoded ? 300 : 100);
                continue;
            }
            const XReaderFrame kind = ClassifyReport(report, kCmdMsr);
            if (kind == XReaderFrame::Ack) {
                const XAckAnswer& answer = AckRow(report[5]).GetSwipe;
                if (*answer.Text) Log(Format(answer.Text, report[5]), answer.Level);
            }
            if (kind == XReaderFrame::Status) {
                if (report[7] == 1) {
                    Log(Format("Track%d Read Error @532", report[6]), llError);
                    result = gsReadError;
                } else if (report[7] == 4) {
                    Log(Format("Track%d Read Timeout @533", report[6]), llError);
                    result = gsTimeout;
                }
                break;
            }
            if (kind != XReaderFrame::Track) {
                ignore();
                continue;
            }
            const std::uint8_t track = report[6];
            const std::uint8_t status = report[7];
            if (status == 1) {
                Log(Format("Track%d Read Error @638", track), llError);
                result = gsReadError;
                break;
            }
            if (status == 4) {
                Log(Format("Track%d Read Timeout @630", track), llError);
                result = gsTimeout;
                break;
            }
            if (status == 0) {
                if ((track == 1 && !text1.empty()) || (track == 2 && !text2.empty())) {
                    ignore();
                    continue;
                }
                if (track != 1 && track != 2) {
                    Log(Format("Unexpected track number (%d) @585", track), llError);
                    ignore();
                    continue;
                }
                bool hasSecond = false;
                if (!DecodeTrackFrame(report, buffer1, buffer2, hasSecond)) {
                    Log(Format("Track frame reaches past its report (%d bytes), ignored",
                               static_cast<int>(report.size())),
                        llError);
                    ignore();
                    continue;
                }
                if (hasSecond) Log("Additional Tracks In Frame @609", llDebug);
            }
            // Take what was decoded; each track taken gives the other one second more.
            for (auto [buffer, text] : {std::pair{&buffer1, &text1}, std::pair{&buffer2, &text2}}) {
                if (buffer->empty()) continue;
                SecureWipe(*text);
                text->assign(*buffer, 0, buffer->size() - 1);
                SecureWipe(*buffer);
                ++decoded;
                SetDeadlineMs(FSwipeDeadline, kSecondTrackMs);
                SetDeadlines(kSecondTrackMs);
            }
            if (decoded >= 2) break;
            RearmRead(path);
            wait(decoded ? 300 : 100);
        }
    }

    if (cancelled) {
        result = gsNoSwipe;
    } else {
        Text.reserve(text1.size() + text2.size());
        Text.append(text1).append(text2);
        if (result == gsNoSwipe && !Text.empty()) result = gsSwipe;
        if (result == gsTimeout) Log("Timeout waiting for swipe @697", llDebug);
    }
    for (std::string* s : {&text1, &text2, &buffer1, &buffer2}) SecureWipe(*s);
    SecureWipe(report);
    SecureWipe(previous);
    CancelDeviceIO();
    Log("GetSwipeFromDevice ENDS", llDebug);
    return result;
}
