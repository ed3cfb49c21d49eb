// The HID device layer: finds the HID devices of one vendor and product id whose path text holds a given
// interface text, opens each for exclusive use and keeps a record per device with its report lengths, input
// and output report buffers and a deadline; writes one output report to every device at once and arms a
// read of each one's input report; tells per device whether its input report has arrived. It knows no
// reader's protocol: a conduit for one kind of reader derives from it and fills in the ids and commands.
//
// A read is armed into an input report that was zero-filled just before, and the report counts as arrived
// once it holds a non-zero byte: GetReadStatus completes an armed read when the device has queued a report
// and then looks at the buffer. Writes complete before WriteToAllAsync arms the reads, so a write and a read
// never share a pending operation.
//
// Input reports may hold card data: every buffer that held one is wiped when it is cleared or freed.
//
// One thread creates the conduit, drives it and destroys it. Failures are logged and become results; no
// exception leaves the operations that catch them (enumeration, open, capabilities, flush).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/_VuqClasses.h"
#include "platform/HidDevices.h"
#include "platform/HidReportDescriptor.h"
#include "service/readers/WinHIDApi.h"

using XBytes = std::vector<std::uint8_t>;

// The two's complement of the sum of all bytes, modulo 256 (0 for none).
std::uint8_t ByteChecksum(const XBytes& Bytes);
// Two upper-case hex digits per byte, no separators.
std::string BytesToHex(const XBytes& Bytes);

// One opened device.
struct XHIDDeviceRec {
    XHIDDeviceRec() = default;
    ~XHIDDeviceRec();
    XHIDDeviceRec(const XHIDDeviceRec&) = delete;
    XHIDDeviceRec& operator=(const XHIDDeviceRec&) = delete;

    std::string DevicePath;  // at most 255 characters
    std::unique_ptr<plat::HidDevice> Handle;
    plat::HidReportLengths Caps;  // its Input and Output lengths size the buffers
    plat::HidAttributes Attributes;
    XBytes InputReport;
    XBytes OutputReport;
    TDeadline Deadline = 0;    // when the current wait for this device ends; 0 after opening
    bool ReadPending = false;  // a read is armed into InputReport
};

class ZUSBHIDBaseConduit {
public:
    ZUSBHIDBaseConduit(const std::string& Name, plat::HidBackend& Backend);
    // Cancels every armed read, then closes every device and wipes its buffers.
    virtual ~ZUSBHIDBaseConduit();
    ZUSBHIDBaseConduit(const ZUSBHIDBaseConduit&) = delete;
    ZUSBHIDBaseConduit& operator=(const ZUSBHIDBaseConduit&) = delete;

    // Fills List with the paths of every present HID device that matches, in enumeration order.
    bool HIDDeviceExists(std::vector<std::string>& List);
    // Opens one device and appends its record: flushes its input queue, reads its attributes and its report
    // lengths and sizes its buffers. False when it cannot be opened (no record) or its capabilities cannot
    // be read (the record stays, with buffers of length 0).
    bool RegisterForHIDDeviceNotifications(const std::string& Path);
    bool GetDeviceCapabilities(plat::HidDevice& Handle, plat::HidReportLengths& Caps);
    bool GetDeviceAttributes(plat::HidDevice& Handle, plat::HidAttributes& Attributes);

    // The first record whose path, trimmed, equals Path trimmed; nullptr when none. Every other operation
    // by path compares paths exactly.
    XHIDDeviceRec* FindDeviceRec(const std::string& Path);
    // OutputReport := its length of zero bytes, with as many of Bytes copied in as fit.
    void SetOutputReport(const std::string& Path, const XBytes& Bytes);
    void ClearInputReport(const std::string& Path);
    bool FlushQueue(plat::HidDevice* Handle);
    bool FlushDeviceQueue(const std::string& Path);
    void SetDeviceDeadline(const std::string& Path, std::uint16_t Milliseconds);
    // Cancels the armed read of one device / of every device.
    void CancelDeviceIO(const std::string& Path);
    void CancelDeviceIO();
    // Bytes := a copy of the device's input report (wiped first); empty when there is no such device.
    void GetInputReport(const std::string& Path, XBytes& Bytes);
    // 0 the input report holds a non-zero byte, 2 its deadline has passed, else 1 (also for no such device).
    int GetReadStatus(const std::string& Path);
    bool AnyDeadlinePending();
    std::vector<std::string> ListDevicePaths();
    // Writes each device's output report and, with ReadAfter, arms a read of each one's input report. The
    // result is that of the last write or read attempted; each device's own result is logged.
    bool WriteToAllAsync(bool ReadAfter);
    void Log(const std::string& Text, int Level);
    // The errno value of the last write or read that failed.
    int LastError() const { return FLastError; }

protected:
    // Arms a read into the device's input report (taking a report the device has queued already).
    bool ArmRead(XHIDDeviceRec& Rec);
    XHIDDeviceRec* DeviceRec(const std::string& Path);

    std::string FName;
    std::uint32_t FVendorID = 0;
    std::uint32_t FProductID = 0;
    TGUID FHidGuid;
    std::vector<std::unique_ptr<XHIDDeviceRec>> FDevices;  // never shrinks while the conduit lives
    std::string FInterfaceText;

private:
    bool CompleteRead(XHIDDeviceRec& Rec);
    void LogNTStatus(const std::string& Heading, std::uint32_t Status);

    plat::HidBackend& FBackend;
    int FLastError = 0;
};
