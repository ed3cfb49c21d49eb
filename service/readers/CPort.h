// One serial port as the serial reader thread uses it: the line, flow-control, time-out and queue settings,
// Open and Close, synchronous reads and writes bounded by the time-outs, and one event thread per open port
// whose events reach OnDataReceived on the thread that opened the port (through a window of that thread, so
// that thread must dispatch its messages).
//
// The port's name is a COM name; DeviceResolver turns it into the device that is opened (unset: COMn is
// /dev/ttyS(n-1)); a name it does not map fails to open. Open, Read, Write and InputCount raise EComPort;
// a failed Open leaves the port closed with everything it had opened released. Close never raises and
// always completes. Changing a line or flow setting of an open port applies it at once; time-outs are read
// by each Read and Write. Queue sizes are kept but the kernel's are fixed; so are the parity replacement
// settings (a byte with a parity error reads as 0 when parity is checked).
//
// Threads: the opening thread receives the events; Read, Write, Close and the setters belong to one thread
// at a time (the serial reader thread, or the opener); InputCount may run on the opener's thread meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Errors.h"
#include "platform/Messages.h"
#include "platform/SerialLine.h"

enum TComBaudRate : std::uint8_t {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000,
};
enum TComDataBits : std::uint8_t { dbFive, dbSix, dbSeven, dbEight };
enum TComStopBits : std::uint8_t { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TParityBits : std::uint8_t { prNone, prOdd, prEven, prMark, prSpace };
enum TFlowControl : std::uint8_t { fcHardware, fcSoftware, fcNone, fcCustom };
enum TDTRFlowControl : std::uint8_t { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl : std::uint8_t { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

// The communication events, as the event thread reports them to the port's window.
constexpr std::uint32_t EV_RXCHAR = 0x0001;
constexpr std::uint32_t EV_ERR = 0x0080;
// The message that carries them (the first parameter is the event).
constexpr std::uint32_t kComEventMessage = plat::kWmUser + 1;

// Text conversions for parameter texts and log lines; matching ignores case; no match gives the default.
TComBaudRate TextToBaudRate(const std::string& text);     // default br9600
std::string BaudRateText(TComBaudRate rate);              // "Custom", "110" ... "256000"
TComDataBits TextToDataBits(const std::string& text);     // default dbEight
std::string DataBitsText(TComDataBits bits);              // "5" ... "8"
TComStopBits TextToStopBits(const std::string& text);     // default sbOneStopBit
std::string StopBitsText(TComStopBits bits);              // "1", "1.5", "2"
TParityBits TextToParity(const std::string& text);        // default prNone
std::string ParityText(TParityBits bits);                 // "N", "O", "E", "M", "S"
TFlowControl TextToFlowControl(const std::string& text);  // default fcCustom
std::string FlowControlText(TFlowControl flow);           // "H", "S", "N", "C"
// "FujitsuD22or25" for 1, "Generic" for any other value.
std::string ReaderTypeName(std::uint8_t type);
// The line speed in bits per second (9600 for custom).
std::uint32_t BaudRateValue(TComBaudRate rate);

// A failure of the port: ErrorCode from the table below, SystemError the errno, or -1 when there is none.
// The message is empty for a failure with a system error, otherwise the table's text.
class EComPort : public EVuqError {
public:
    EComPort(std::int32_t code, std::int32_t systemError);
    std::int32_t ErrorCode;
    std::int32_t SystemError;
};
// 1 "Unable to open com port", 2 "WriteFile function failed", 3 "ReadFile function failed", 4 "Invalid Async
// parameter", 5 "PurgeComm function failed", 7 "SetCommState function failed", 8 "SetCommTimeouts failed",
// 9 "SetupComm function failed", 10 "ClearCommError function failed", 11 "GetCommModemStatus function failed".
std::string ComErrorText(std::int32_t code);

class TCustomComPort;

class TComParity {
public:
    explicit TComParity(TCustomComPort& port) : FPort(port) {}
    TParityBits Bits() const { return FBits; }
    bool Check() const { return FCheck; }
    bool Replace() const { return FReplace; }
    char ReplaceChar() const { return FReplaceChar; }
    void SetBits(TParityBits v);
    void SetCheck(bool v);
    void SetReplace(bool v);
    void SetReplaceChar(char v);

private:
    TCustomComPort& FPort;
    TParityBits FBits = prNone;
    bool FCheck = false, FReplace = false;
    char FReplaceChar = 0;
};

class TComFlowControl {
public:
    explicit TComFlowControl(TCustomComPort& port) : FPort(port) {}
    bool OutCTSFlow() const { return FOutCTSFlow; }
    bool OutDSRFlow() const { return FOutDSRFlow; }
    TDTRFlowControl ControlDTR() const { return FControlDTR; }
    TRTSFlowControl ControlRTS() const { return FControlRTS; }
    bool XonXoffOut() const { return FXonXoffOut; }
    bool XonXoffIn() const { return FXonXoffIn; }
    bool DSRSensitivity() const { return FDSRSensitivity; }
    bool TxContinueOnXoff() const { return FTxContinueOnXoff; }
    char XonChar() const { return FXonChar; }
    char XoffChar() const { return FXoffChar; }
    void SetOutCTSFlow(bool v);
    void SetOutDSRFlow(bool v);
    void SetControlDTR(TDTRFlowControl v);
    void SetControlRTS(TRTSFlowControl v);
    void SetXonXoffOut(bool v);
    void SetXonXoffIn(bool v);
    void SetDSRSensitivity(bool v);
    void SetTxContinueOnXoff(bool v);
    void SetXonChar(char v);
    void SetXoffChar(char v);

    // Read from the RTS, CTS and XON/XOFF flags (DTR and DSR play no part); fcCustom written changes nothing.
    TFlowControl FlowControl() const;
    void SetFlowControl(TFlowControl v);

private:
    TCustomComPort& FPort;
    bool FOutCTSFlow = false, FOutDSRFlow = false;
    TDTRFlowControl FControlDTR = dtrDisable;
    TRTSFlowControl FControlRTS = rtsDisable;
    bool FXonXoffOut = false, FXonXoffIn = false, FDSRSensitivity = false, FTxContinueOnXoff = false;
    char FXonChar = 0x11, FXoffChar = 0x13;
};

// Milliseconds; ReadInterval -1 stands for "no interval limit" (with both read totals 0: return at once).
struct TComTimeouts {
    std::int32_t ReadInterval = -1;
    std::int32_t ReadTotalMultiplier = 0;
    std::int32_t ReadTotalConstant = 0;
    std::int32_t WriteTotalMultiplier = 100;
    std::int32_t WriteTotalConstant = 1000;
};

class TComBuffer {
public:
    std::int32_t InputSize() const { return FInputSize; }
    std::int32_t OutputSize() const { return FOutputSize; }
    // An odd size is stored one less.
    void SetInputSize(std::int32_t v) { FInputSize = v & ~1; }
    void SetOutputSize(std::int32_t v) { FOutputSize = v & ~1; }

private:
    std::int32_t FInputSize = 1024, FOutputSize = 1024;
};

class TCustomComPort {
public:
    using TDeviceResolver = std::function<std::optional<std::string>(const std::string& port)>;
    using TDataReceived = std::function<void(TCustomComPort& port, std::int32_t count)>;

    TCustomComPort();
    virtual ~TCustomComPort();
    TCustomComPort(const TCustomComPort&) = delete;
    TCustomComPort& operator=(const TCustomComPort&) = delete;

    void Open();
    void Close();
    bool Connected() const { return FConnected.load(); }

    std::int32_t Read(void* buffer, std::int32_t count);
    std::int32_t Write(const void* buffer, std::int32_t count);
    std::int32_t InputCount();

    const std::string& Port() const { return FPort; }
    void SetPort(const std::string& v) { FPort = v; }
    TComBaudRate BaudRate() const { return FBaudRate; }
    TComDataBits DataBits() const { return FDataBits; }
    TComStopBits StopBits() const { return FStopBits; }
    void SetBaudRate(TComBaudRate v);
    void SetDataBits(TComDataBits v);
    void SetStopBits(TComStopBits v);

    std::uint8_t ReaderType = 0;  // 0 generic ASCII reader, 1 Fujitsu D22/D25
    TComParity Parity{*this};
    TComFlowControl Flow{*this};
    TComTimeouts Timeouts;
    TComBuffer Buffer;
    TDataReceived OnDataReceived;
    TDeviceResolver DeviceResolver;

    // Applies the line and flow settings to the open device (code 7 on failure); nothing when closed.
    void ApplyDCB();

protected:
    virtual void CreateHandle();
    virtual void DestroyHandle();
    virtual void ApplySettings();

private:
    void StartEvents();
    void StopEvents();
    void EventsArrived(std::uint32_t events);
    void HandleEvent(std::uint32_t event);

    std::string FPort = "COM1";
    TComBaudRate FBaudRate = br9600;
    TComDataBits FDataBits = dbEight;
    TComStopBits FStopBits = sbOneStopBit;
    std::atomic<bool> FConnected{false};
    plat::SerialLine FLine;
    std::unique_ptr<plat::Window> FWindow;
    plat::Hwnd FWindowHandle = 0;
    plat::SerialWatch FEvents;
    std::atomic<bool> FRxPosted{false};  // a received-data message waits for the window: no second one
};
