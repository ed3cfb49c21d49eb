#include "service/readers/FujitsuUSBHIDThread.h"

#include <utility>

#include "core/SecureWipe.h"
#include "platform/Hidraw.h"

ZFujitsuUSBHIDThread::ZFujitsuUSBHIDThread(const std::string& Name, ZControlCallback Callback,
                                           plat::HidBackend* Backend)
    : ZServiceThread(Name), FCallback(std::move(Callback))
{
    if (!Backend) {
        FOwnBackend = std::make_unique<plat::HidrawBackend>();
        Backend = FOwnBackend.get();
    }
    FConduit = std::make_unique<ZUSBHIDFujitsuTeamMSRConduit>(*Backend, &TerminateSignal());
}

ZFujitsuUSBHIDThread::~ZFujitsuUSBHIDThread() { TerminateAndWait(); }

void ZFujitsuUSBHIDThread::DoneThread()
{
    FRecord.Clear();
    FConduit.reset();  // resets the readers
    ZServiceThread::DoneThread();
}

void ZFujitsuUSBHIDThread::ProcessTask()
{
    if (CommonStep(XThreadState::Initialize, true)) return;
    switch (GetState()) {
    case XThreadState::Initialize:
        FConduit->OpenDevices();
        SetState(FConduit->HasDevices() ? XThreadState::Waiting : XThreadState::Halted);
        break;
    case XThreadState::Waiting: SwipeCycle(); break;
    default: break;
    }
}

void ZFujitsuUSBHIDThread::SwipeCycle()
{
    Log("-waiting for swipe-", llDetail);
    if (!FConduit->HasDevices()) return;
    Log("Initiating GetSwipe BEGINS @117", llError);
    std::string text;
    switch (FConduit->GetSwipeFromDevice(text, kSwipeTimeoutMs)) {
    case ZUSBHIDFujitsuTeamMSRConduit::gsSwipe:
        Log("Swipe Data Received @123", llError);
        HandOver(cmtTrackRead, text);
        break;
    case ZUSBHIDFujitsuTeamMSRConduit::gsReadError:
        Log("Track Read Error @137", llError);
        HandOver(cmtMsrReadFailed, "");
        break;
    default: break;
    }
    SecureWipe(text);
    Log("Initiating GetSwipe ENDS @139", llError);
}

void ZFujitsuUSBHIDThread::HandOver(std::int32_t FunctionCode, const std::string& TrackInfo)
{
    FRecord.Clear();
    FRecord.FunctionCode = FunctionCode;
    FRecord.SetTrackInfo(TrackInfo);
    if (FCallback) FCallback(FRecord);
    FRecord.Clear();  // the controller has its own copy
}
