// The worker thread "FUJHID" of the Fujitsu Team USB HID readers. It opens the readers once, then asks them
// for a swipe in 60-second cycles for as long as it runs, and hands each swipe (TRACK READ with the track
// text) or read error (MSR READ FAILED) to the controller's swipe callback, on this thread. Without a reader
// at start-up it halts at once and the service runs without it.
//
// States (the base thread's numbers): 15 Holding -> 16 Startup -> 30 Initialize (open the readers) ->
// 26 Waiting (one swipe cycle per step) or 23 Halted; 17 Down and 18 Error lead to 23.
//
// Terminate reaches the reader's waits (each one wakes on the terminate signal), so the thread ends within
// a poll interval, also in the middle of a cycle; the readers are reset as the thread ends. The owner joins
// the thread before freeing what the callback touches; the destructor joins it too.
#pragma once

#include <memory>
#include <string>

#include "core/_VuqControlBuf.h"
#include "platform/HidDevices.h"
#include "service/ServiceThread.h"
#include "service/readers/USBHIDFujitsuTeamMSRConduit.h"

class ZFujitsuUSBHIDThread : public ZServiceThread {
public:
    // Backend: where the readers are found (none: the system's hidraw devices).
    ZFujitsuUSBHIDThread(const std::string& Name, ZControlCallback Callback, plat::HidBackend* Backend = nullptr);
    ~ZFujitsuUSBHIDThread() override;

    // The wait for one swipe in a cycle.
    static constexpr std::uint16_t kSwipeTimeoutMs = 60000;

protected:
    void ProcessTask() override;
    void DoneThread() override;

private:
    void SwipeCycle();
    void HandOver(std::int32_t FunctionCode, const std::string& TrackInfo);

    ZControlCallback FCallback;
    std::unique_ptr<plat::HidBackend> FOwnBackend;
    ZVuqControlBuf FRecord;
    std::unique_ptr<ZUSBHIDFujitsuTeamMSRConduit> FConduit;
};
