// The device thread "Device": owns the USB change monitor (created on the thread, so its window and events
// belong here) and turns each arrival and removal into a log line and an ALERT record (function 197, "C5")
// with code 91 (inserted) or 92 (removed), category "SECURITY" and the text
//   "Device Inserted at yyyy-mm-dd hh:nna/p" or "Device Removed at ...", the local time on a 12-hour clock,
//   then " " and the location, " Device(" and the device description ")", " " and the friendly name, each
//   only when not empty,
// which it hands to the controller's alert callback on this thread. The thread waits in 30 s slices with its
// window messages dispatched until it is told to end; its owner then joins it before freeing it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/_VuqApiBuf.h"
#include "service/ServiceThread.h"
#include "service/devices/USBChangeMonitor.h"

class ZDeviceMonitorThread : public ZServiceThread {
public:
    static constexpr std::int32_t kInsertedCode = 91;
    static constexpr std::int32_t kRemovedCode = 92;
    static constexpr std::int32_t kWaitMs = 30000;

    ZDeviceMonitorThread(const std::string& Name, ZApiCallback Callback, XUsbMonitorSetup Setup);
    ~ZDeviceMonitorThread() override;

    // The alert text of an event at a local time.
    static std::string AlertText(bool Arrival, TDateTime Time, const std::string& Location,
                                 const std::string& DeviceDescription, const std::string& FriendlyName);

protected:
    std::int32_t InitThread() override;
    void ProcessTask() override;
    void DoneThread() override;

private:
    void USBArrived(TUSBChangeMonitor* Sender, const std::string& Location, const std::string& DeviceDescription,
                    const std::string& StorageDescription, const std::string& FriendlyName);
    void USBRemoved(TUSBChangeMonitor* Sender, const std::string& Location, const std::string& DeviceDescription,
                    const std::string& StorageDescription, const std::string& FriendlyName);
    void Report(bool Arrival, const std::string& Location, const std::string& DeviceDescription,
                const std::string& FriendlyName);

    const XUsbMonitorSetup FSetup;
    std::unique_ptr<TUSBChangeMonitor> FMonitor;
    std::unique_ptr<ZVuqApiBuf> FAlert;
    ZApiCallback FCallback;
};
