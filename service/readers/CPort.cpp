#include "service/readers/CPort.h"

#include <cerrno>
#include <exception>
#include <iterator>

#include "core/_VuqConsole.h"
#include "platform/ComPortMap.h"
#include "platform/TextCase.h"

namespace {

const char* const kBaudTexts[] = {"Custom", "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",
                                  "14400",  "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
const std::uint32_t kBaudValues[] = {9600,  110,   300,   600,   1200,  2400,   4800,   9600,
                                     14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
const char* const kDataBitsTexts[] = {"5", "6", "7", "8"};
const char* const kStopBitsTexts[] = {"1", "1.5", "2"};
const char* const kParityTexts[] = {"N", "O", "E", "M", "S"};
const char* const kFlowTexts[] = {"H", "S", "N", "C"};

// The index of the text in the table (case ignored), or the default.
template <std::size_t N>
std::uint8_t Match(const char* const (&texts)[N], const std::string& text, std::uint8_t fallback)
{
    for (std::size_t i = 0; i < N; ++i)
        if (plat::SameTextIgnoringCase(texts[i], text)) return static_cast<std::uint8_t>(i);
    return fallback;
}

template <std::size_t N>
std::string TextOf(const char* const (&texts)[N], std::uint8_t value)
{
    return value < N ? texts[value] : "";
}

// Read time-outs as deadlines: totals of 0 with no interval limit read what waits and return.
struct XReadPlan {
    std::int64_t totalMs, intervalMs;
};
XReadPlan PlanRead(const TComTimeouts& t, std::int32_t count)
{
    const std::int64_t total = static_cast<std::int64_t>(t.ReadTotalMultiplier) * count + t.ReadTotalConstant;
    if (t.ReadInterval == -1 && t.ReadTotalMultiplier == 0 && t.ReadTotalConstant == 0) return {0, -1};
    return {total > 0 ? total : -1, t.ReadInterval > 0 ? t.ReadInterval : -1};
}

}  // namespace

TComBaudRate TextToBaudRate(const std::string& text) { return TComBaudRate(Match(kBaudTexts, text, br9600)); }
std::string BaudRateText(TComBaudRate rate) { return TextOf(kBaudTexts, rate); }
TComDataBits TextToDataBits(const std::string& text) { return TComDataBits(Match(kDataBitsTexts, text, dbEight)); }
std::string DataBitsText(TComDataBits bits) { return TextOf(kDataBitsTexts, bits); }
TComStopBits TextToStopBits(const std::string& text) { return TComStopBits(Match(kStopBitsTexts, text, sbOneStopBit)); }
std::string StopBitsText(TComStopBits bits) { return TextOf(kStopBitsTexts, bits); }
TParityBits TextToParity(const std::string& text) { return TParityBits(Match(kParityTexts, text, prNone)); }
std::string ParityText(TParityBits bits) { return TextOf(kParityTexts, bits); }
TFlowControl TextToFlowControl(const std::string& text) { return TFlowControl(Match(kFlowTexts, text, fcCustom)); }
std::string FlowControlText(TFlowControl flow) { return TextOf(kFlowTexts, flow); }
std::string ReaderTypeName(std::uint8_t type) { return type == 1 ? "FujitsuD22or25" : "Generic"; }
std::uint32_t BaudRateValue(TComBaudRate rate) { return rate < std::size(kBaudValues) ? kBaudValues[rate] : 9600; }

std::string ComErrorText(std::int32_t code)
{
    switch (code) {
    case 1: return "Unable to open com port";
    case 2: return "WriteFile function failed";
    case 3: return "ReadFile function failed";
    case 4: return "Invalid Async parameter";
    case 5: return "PurgeComm function failed";
    case 7: return "SetCommState function failed";
    case 8: return "SetCommTimeouts failed";
    case 9: return "SetupComm function failed";
    case 10: return "ClearCommError function failed";
    case 11: return "GetCommModemStatus function failed";
    default: return "";
    }
}

EComPort::EComPort(std::int32_t code, std::int32_t systemError)
    : EVuqError(systemError == -1 ? ComErrorText(code) : std::string()), ErrorCode(code), SystemError(systemError)
{
}

// ----- settings: a change to an open port is applied at once -----

namespace {

template <class T>
void ChangeSetting(TCustomComPort& port, T& field, T value)
{
    if (field == value) return;
    field = value;
    port.ApplyDCB();
}

}  // namespace

void TComParity::SetBits(TParityBits v) { ChangeSetting(FPort, FBits, v); }
void TComParity::SetCheck(bool v) { ChangeSetting(FPort, FCheck, v); }
void TComParity::SetReplace(bool v) { ChangeSetting(FPort, FReplace, v); }
void TComParity::SetReplaceChar(char v) { ChangeSetting(FPort, FReplaceChar, v); }

void TComFlowControl::SetOutCTSFlow(bool v) { ChangeSetting(FPort, FOutCTSFlow, v); }
void TComFlowControl::SetOutDSRFlow(bool v) { ChangeSetting(FPort, FOutDSRFlow, v); }
void TComFlowControl::SetControlDTR(TDTRFlowControl v) { ChangeSetting(FPort, FControlDTR, v); }
void TComFlowControl::SetControlRTS(TRTSFlowControl v) { ChangeSetting(FPort, FControlRTS, v); }
void TComFlowControl::SetXonXoffOut(bool v) { ChangeSetting(FPort, FXonXoffOut, v); }
void TComFlowControl::SetXonXoffIn(bool v) { ChangeSetting(FPort, FXonXoffIn, v); }
void TComFlowControl::SetDSRSensitivity(bool v) { ChangeSetting(FPort, FDSRSensitivity, v); }
void TComFlowControl::SetTxContinueOnXoff(bool v) { ChangeSetting(FPort, FTxContinueOnXoff, v); }
void TComFlowControl::SetXonChar(char v) { ChangeSetting(FPort, FXonChar, v); }
void TComFlowControl::SetXoffChar(char v) { ChangeSetting(FPort, FXoffChar, v); }

TFlowControl TComFlowControl::FlowControl() const
{
    if (FControlRTS == rtsHandshake && FOutCTSFlow && !FXonXoffIn && !FXonXoffOut) return fcHardware;
    if (FControlRTS == rtsDisable && !FOutCTSFlow && FXonXoffIn && FXonXoffOut) return fcSoftware;
    if (FControlRTS != rtsDisable || FOutCTSFlow || FXonXoffIn || FXonXoffOut) return fcCustom;
    return fcNone;
}

void TComFlowControl::SetFlowControl(TFlowControl v)
{
    if (v == fcCustom) return;
    FControlRTS = v == fcHardware ? rtsHandshake : rtsDisable;
    FOutCTSFlow = v == fcHardware;
    FXonXoffIn = FXonXoffOut = v == fcSoftware;
    FPort.ApplyDCB();
}

// ----- the port -----

TCustomComPort::TCustomComPort() = default;

TCustomComPort::~TCustomComPort() { Close(); }

void TCustomComPort::SetBaudRate(TComBaudRate v) { ChangeSetting(*this, FBaudRate, v); }
void TCustomComPort::SetDataBits(TComDataBits v) { ChangeSetting(*this, FDataBits, v); }
void TCustomComPort::SetStopBits(TComStopBits v) { ChangeSetting(*this, FStopBits, v); }

void TCustomComPort::CreateHandle()
{
    const std::optional<std::string> device = DeviceResolver ? DeviceResolver(FPort)
                                                             : plat::ComPortDevice(FPort, std::string());
    if (!device) throw EComPort(1, ENOENT);
    if (const int error = FLine.Open(*device)) throw EComPort(1, error);
}

void TCustomComPort::DestroyHandle() { FLine.Close(); }

void TCustomComPort::ApplySettings()
{
    // The queue sizes (SetupComm) and the time-outs (read by every Read and Write) have nothing to apply.
    ApplyDCB();
}

void TCustomComPort::ApplyDCB()
{
    if (!Connected()) return;
    plat::SerialLineSettings s;
    s.bitRate = BaudRateValue(FBaudRate);
    s.dataBits = 5 + FDataBits;
    s.parity = static_cast<plat::SerialParity>(Parity.Bits());
    s.parityCheck = Parity.Check();
    s.stopBits = static_cast<plat::SerialStopBits>(FStopBits);
    s.ctsOutputFlow = Flow.OutCTSFlow();
    s.xonXoffOutput = Flow.XonXoffOut();
    s.xonXoffInput = Flow.XonXoffIn();
    s.xonChar = static_cast<unsigned char>(Flow.XonChar());
    s.xoffChar = static_cast<unsigned char>(Flow.XoffChar());
    s.dtr = Flow.ControlDTR() == dtrDisable  ? plat::SerialControl::Low
            : Flow.ControlDTR() == dtrEnable ? plat::SerialControl::High
                                             : plat::SerialControl::Handshake;
    s.rts = Flow.ControlRTS() == rtsDisable     ? plat::SerialControl::Low
            : Flow.ControlRTS() == rtsHandshake ? plat::SerialControl::Handshake
                                                : plat::SerialControl::High;  // enable, and toggle
    if (const int error = FLine.Apply(s)) throw EComPort(7, error);
}

void TCustomComPort::Open()
{
    if (Connected()) return;
    CreateHandle();
    FConnected = true;
    try {
        ApplySettings();
        StartEvents();
        int bits = 0;
        if (const int error = FLine.ModemStatus(bits)) throw EComPort(11, error);
    } catch (...) {
        StopEvents();
        DestroyHandle();
        FConnected = false;
        throw;
    }
}

void TCustomComPort::Close()
{
    if (!Connected()) return;
    FLine.Purge();  // a line that cannot be purged (hung up) is closed all the same
    StopEvents();
    DestroyHandle();
    FConnected = false;
}

void TCustomComPort::StartEvents()
{
    FWindow = std::make_unique<plat::Window>([this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
        if (message != kComEventMessage) return std::intptr_t{0};
        plat::ReplyMessage(0);
        try {
            HandleEvent(static_cast<std::uint32_t>(wParam));
        } catch (const std::exception& e) {
            ApplicationException(e.what());
        }
        return std::intptr_t{0};
    });
    FWindowHandle = FWindow->Handle();
    FRxPosted = false;
    if (const int error = FEvents.Start(FLine.Fd(), [this](std::uint32_t events) { EventsArrived(events); }))
        throw EComPort(1, error);
}

void TCustomComPort::StopEvents()
{
    FEvents.Stop();
    FWindow.reset();  // drops the messages still queued for it
    FWindowHandle = 0;
}

// On the event thread: each event to the window. A received-data message is not posted again while one
// waits; the window counts the bytes when it handles it.
void TCustomComPort::EventsArrived(std::uint32_t events)
{
    if ((events & plat::SerialWatch::Received) && !FRxPosted.exchange(true))
        plat::PostMessage(FWindowHandle, kComEventMessage, EV_RXCHAR, 0);
    if (events & plat::SerialWatch::Error) plat::PostMessage(FWindowHandle, kComEventMessage, EV_ERR, 0);
}

// On the opening thread. The line errors of an error event have no counterpart to read here (the event
// is the hang-up or failure of the line), so only received data is acted on.
void TCustomComPort::HandleEvent(std::uint32_t event)
{
    if (!Connected() || event != EV_RXCHAR) return;
    FRxPosted = false;
    std::size_t waiting = 0;
    if (const int error = FLine.InputCount(waiting)) {
        if (Connected()) throw EComPort(10, error);
        return;  // closed meanwhile on another thread
    }
    if (waiting > 0 && OnDataReceived) OnDataReceived(*this, static_cast<std::int32_t>(waiting));
}

std::int32_t TCustomComPort::Read(void* buffer, std::int32_t count)
{
    if (!buffer || count < 0) throw EComPort(4, -1);
    const XReadPlan plan = PlanRead(Timeouts, count);
    const plat::SerialIo io = FLine.Read(buffer, static_cast<std::size_t>(count), plan.totalMs, plan.intervalMs);
    // Bytes that came before a failure are returned; the failure comes with the next read.
    if (io.error && io.count == 0) throw EComPort(3, io.error);
    return static_cast<std::int32_t>(io.count);
}

std::int32_t TCustomComPort::Write(const void* buffer, std::int32_t count)
{
    if (!buffer || count < 0) throw EComPort(4, -1);
    const std::int64_t total = static_cast<std::int64_t>(Timeouts.WriteTotalMultiplier) * count +
                               Timeouts.WriteTotalConstant;
    const plat::SerialIo io = FLine.Write(buffer, static_cast<std::size_t>(count), total > 0 ? total : -1);
    if (io.error) throw EComPort(2, io.error);
    return static_cast<std::int32_t>(io.count);
}

std::int32_t TCustomComPort::InputCount()
{
    std::size_t waiting = 0;
    if (const int error = FLine.InputCount(waiting)) throw EComPort(10, error);
    return static_cast<std::int32_t>(waiting);
}
