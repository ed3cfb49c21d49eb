#include "service/readers/DriverThread.h"

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "core/SecureWipe.h"
#include "core/_VuqConsole.h"
#include "platform/Event.h"
#include "service/SwipeRecord.h"

namespace {

// A candidate is kept unless it is a reader's error segment: the marker within at most 8 characters.
bool KeepTrack(const std::string& candidate, const char* errorMarker)
{
    return !candidate.empty() && !(candidate.find(errorMarker) != std::string::npos && candidate.size() <= 8);
}

}  // namespace

bool SplitDriverTracks(const std::string& raw, std::string& track, const ZLogProc& log)
{
    // Every text is sized for the whole read up front, so none of them moves and leaves a copy behind.
    std::string segment, track1, track2;
    for (std::string* s : {&segment, &track1, &track2, &track}) s->reserve(raw.size());
    track.clear();
    for (char c : raw) {
        segment += c;
        if (c != '?') continue;
        if (segment[0] == '%')
            track1 = segment;
        else if (segment[0] == ';')
            track2 = segment;
        segment.clear();
    }
    if (KeepTrack(track1, "%E")) track += track1;
    if (KeepTrack(track2, ";E")) track += track2;
    if (log)
        log(Format("Track1 \"%s\"  Track2 \"%s\"  NewTrack \"%s\"", SwipeLength(track1.size()).c_str(),
                   SwipeLength(track2.size()).c_str(), SwipeLength(track.size()).c_str()),
            llSensitive);
    for (std::string* s : {&segment, &track1, &track2}) SecureWipe(*s);
    return !track.empty();
}

void BuildDriverRecord(const std::string& raw, bool p2pe, std::int32_t readerType, ZVuqControlBuf& record,
                       const ZLogProc& log)
{
    record.Clear();
    if (p2pe) {
        record.FunctionCode = cmtTrackRead;
        record.SetDeviceType(Format("%2.2d", readerType));
        record.SetDeviceData(raw);
        record.SetDeviceDataLength(static_cast<std::int32_t>(raw.size()));
        return;
    }
    std::string track;
    if (SplitDriverTracks(raw, track, log)) {
        if (log) log(Format("Track:  \"%s\"", SwipeLength(track.size()).c_str()), llSensitive);
        record.FunctionCode = cmtTrackRead;
        record.SetTrackInfo(track);
    } else {
        if (log) log("bad track ignored", llError);
        record.FunctionCode = cmtMsrReadFailed;
        record.SetTrackInfo(raw);
    }
    SecureWipe(track);
}

ZDriverThread::ZDriverThread(const std::string& Name, ZControlCallback Callback, ZDriverDeviceOpener Opener)
    : ZServiceThread(Name), FCallback(std::move(Callback)), FOpener(std::move(Opener))
{
}

ZDriverThread::~ZDriverThread()
{
    // The read loop uses the device and the buffer: the thread ends before they go.
    TerminateAndWait();
    SecureWipe(FBuffer, sizeof FBuffer);
}

std::int32_t ZDriverThread::InitThread()
{
    const std::int32_t result = ZServiceThread::InitThread();
    FDevice = FOpener ? FOpener() : nullptr;
    if (!FDevice) Log("Fatal Error:  Unable to open TZWF driver!", llError);
    FReadCount = 0;
    return result;
}

void ZDriverThread::DoneThread()
{
    FDevice.reset();
    FRecord.Clear();
    ZServiceThread::DoneThread();
}

void ZDriverThread::ProcessTask()
{
    if (CommonStep(FDevice ? XThreadState::Pause : XThreadState::Error)) return;
    switch (GetState()) {
    case XThreadState::Pause:
        Log("-discard swipe-", llDetail);
        SetState(XThreadState::Waiting);
        break;
    case XThreadState::Waiting:
        ReadLoop();
        SetState(XThreadState::Down);
        break;
    default: break;
    }
}

void ZDriverThread::ReadLoop()
{
    const ZLogProc log = [this](const std::string& text, int level) { Log(text, level); };
    while (!Terminated()) {
        std::size_t count = 0;
        const plat::WedgeReader::Result result = FDevice->ReadSwipe(FBuffer, kBufferSize, count, &TerminateSignal());
        if (result == plat::WedgeReader::Result::Cancelled) break;
        FReadCount = FReadCount >= kMaxReadCount ? 1 : FReadCount + 1;
        if (result == plat::WedgeReader::Result::Failed) {
            Log("-no data-", llError);
            PauseAfterFailure();
            continue;
        }
        FFailures = 0;
        Log(Format("%8.8d datafound @183 TRUE - driver provided %d bytes", FReadCount.load(), static_cast<int>(count)),
            llInfo);
        std::string text(reinterpret_cast<const char*>(FBuffer), count);
        SecureWipe(FBuffer, sizeof FBuffer);
        BuildDriverRecord(text, P2PEActive, P2PEReaderType, FRecord, log);
        SecureWipe(text);
        if (FCallback) FCallback(FRecord);
        FRecord.Clear();
    }
    Log("-terminated @131-", llDetail);
}

void ZDriverThread::PauseAfterFailure()
{
    FFailures = FFailures < 2 ? FFailures + 1 : 2;
    if (FFailures < 2) return;
    plat::Event* terminate[] = {&TerminateSignal()};
    plat::WaitForEvents(terminate, 1000);
}
