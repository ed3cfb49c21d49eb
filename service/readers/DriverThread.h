// The keyboard-wedge reader thread "Keyboard": one blocking read of the reader device per swipe (the
// device hands over the characters of one completed swipe), each read turned into TRACK READ, or
// MSR READ FAILED when it holds no usable track, and passed to the controller's reader callback on this
// thread. In encrypting-reader (P2PE) mode the reader's output goes over unsplit as its device data.
//
// Holding -> Startup -> Pause -> Waiting (the read loop, for the thread's whole working life) -> Down ->
// Halted; Startup -> Error -> Halted when the device cannot be opened. A read also ends on the terminate
// signal; reads that keep failing are retried once at once, then once a second until one succeeds.
//
// Swiped characters reach the log only as their length, and every buffer that held them is wiped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/_VuqControlBuf.h"
#include "platform/WedgeReader.h"
#include "service/ServiceThread.h"

// Opens the reader device: nothing when it is missing.
using ZDriverDeviceOpener = std::function<std::unique_ptr<plat::WedgeReader>()>;

// The track text of a read: the last track-1 segment ("%" ... "?") followed by the last track-2 segment
// (";" ... "?"), each left out when it is a reader's error segment ("%E" or ";E" within at most 8
// characters). False when neither is left. The candidates and the result are logged as lengths at level 4.
bool SplitDriverTracks(const std::string& raw, std::string& track, const ZLogProc& log = nullptr);

// The record of one completed read: P2PE mode forwards the text as the reader's block of the device type;
// otherwise the split decides between TRACK READ with the track and MSR READ FAILED with the whole text.
void BuildDriverRecord(const std::string& raw, bool p2pe, std::int32_t readerType, ZVuqControlBuf& record,
                       const ZLogProc& log = nullptr);

class ZDriverThread : public ZServiceThread {
public:
    ZDriverThread(const std::string& Name, ZControlCallback Callback, ZDriverDeviceOpener Opener);
    ~ZDriverThread() override;

    static constexpr std::size_t kBufferSize = 1024;
    static constexpr std::int32_t kMaxReadCount = 99999999;

    // The number of the current read: 0 before the first, then 1 to 99999999 and 1 again.
    std::int32_t ReadCount() const { return FReadCount; }
    // Tests: the number the next read follows.
    void SetReadCount(std::int32_t Count) { FReadCount = Count; }

protected:
    std::int32_t InitThread() override;
    void ProcessTask() override;
    void DoneThread() override;

private:
    void ReadLoop();
    // After a failed read: at once the first time, then up to 1 s on the terminate signal.
    void PauseAfterFailure();

    ZControlCallback FCallback;
    ZDriverDeviceOpener FOpener;
    std::unique_ptr<plat::WedgeReader> FDevice;
    ZVuqControlBuf FRecord;
    std::atomic<std::int32_t> FReadCount{0};
    std::int32_t FFailures = 0;
    unsigned char FBuffer[kBufferSize] = {};
};
