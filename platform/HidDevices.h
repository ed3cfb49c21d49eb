// HID devices as the service drives them: a backend lists the HID interfaces present, each named by a device
// path text, and opens one for exclusive use; a device answers its identity and report descriptor, takes one
// output report at a time and gives the input reports it has queued, without ever waiting.
//
// Reports are whole: byte 0 is the report id (0 on a device without numbered reports), the payload follows.
// A device path text reads "hid#vid_04c5&pid_1307&mi_00#hidraw3": the vendor and product ids as four
// lower-case hex digits, "&mi_" and the USB interface number as two where the device has one, and the node
// the path opens. Paths are only ever made by Enumerate.
//
// One thread owns a device: nothing here is safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace plat {

struct HidAttributes {
    std::uint16_t VendorID = 0;
    std::uint16_t ProductID = 0;
    std::uint16_t VersionNumber = 0;  // 0 where the system does not say
};

enum class HidIo {
    Done,        // the report went out / one report was taken
    WouldBlock,  // nothing queued (reads only)
    Failed,      // error holds the errno value
};

class HidDevice {
public:
    virtual ~HidDevice() = default;

    virtual bool GetAttributes(HidAttributes& attributes) = 0;
    // The report descriptor as the device gave it; false when it could not be read.
    virtual bool GetReportDescriptor(std::vector<std::uint8_t>& descriptor) = 0;
    // Sends one output report (byte 0 the report id).
    virtual HidIo Write(std::span<const std::uint8_t> report, int& error) = 0;
    // Takes the oldest queued input report into report (byte 0 the report id; a longer report is cut), count
    // the bytes placed. Bytes past count are left as they were.
    virtual HidIo Read(std::span<std::uint8_t> report, std::size_t& count, int& error) = 0;
    // Drops every queued input report; false when the device failed.
    virtual bool Flush() = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;

    // The device path texts of every HID interface present, in a stable order.
    virtual std::vector<std::string> Enumerate() = 0;
    // Opens the device of a path for reading and writing, held exclusively (EBUSY while another holder has
    // it); nullptr with the errno value in error.
    virtual std::unique_ptr<HidDevice> Open(const std::string& path, int& error) = 0;
};

}  // namespace plat
