#include "service/devices/DeviceMonitorThread.h"

#include <utility>

#include "core/Format.h"
#include "core/_VuqConsole.h"

ZDeviceMonitorThread::ZDeviceMonitorThread(const std::string& Name, ZApiCallback Callback, XUsbMonitorSetup Setup)
    : ZServiceThread(Name), FSetup(std::move(Setup)), FCallback(std::move(Callback))
{
}

ZDeviceMonitorThread::~ZDeviceMonitorThread()
{
    // The thread must be gone before the members its code uses.
    TerminateAndWait();
}

std::int32_t ZDeviceMonitorThread::InitThread()
{
    const std::int32_t result = ZServiceThread::InitThread();
    FMonitor = std::make_unique<TUSBChangeMonitor>(FSetup);
    FMonitor->OnUSBArrival = [this](TUSBChangeMonitor* s, const std::string& l, const std::string& d,
                                    const std::string& st, const std::string& f) { USBArrived(s, l, d, st, f); };
    FMonitor->OnUSBRemoval = [this](TUSBChangeMonitor* s, const std::string& l, const std::string& d,
                                    const std::string& st, const std::string& f) { USBRemoved(s, l, d, st, f); };
    FAlert = std::make_unique<ZVuqApiBuf>();
    return result;
}

void ZDeviceMonitorThread::DoneThread()
{
    FMonitor.reset();
    FAlert.reset();
    ZServiceThread::DoneThread();
}

void ZDeviceMonitorThread::ProcessTask()
{
    if (CommonStep(XThreadState::Waiting)) return;
    switch (GetState()) {
    case XThreadState::Waiting:
        switch (WaitEvent(kWaitMs)) {
        case weTimeout: Log("-waiting-", llDetail); break;
        case weWakeUp: Log("something happened", llDetail); break;
        case weTerminated:
            Log("-terminate-", llDetail);
            SetState(XThreadState::Down);
            break;
        default: break;
        }
        break;
    default: break;
    }
}

std::string ZDeviceMonitorThread::AlertText(bool Arrival, TDateTime Time, const std::string& Location,
                                            const std::string& DeviceDescription, const std::string& FriendlyName)
{
    std::string text = Format(Arrival ? "Device Inserted at %s" : "Device Removed at %s",
                              FormatDateTime("yyyy-mm-dd hh:nna/p", Time).c_str());
    if (!Location.empty()) text += " " + Location;
    if (!DeviceDescription.empty()) text += " Device(" + DeviceDescription + ")";
    if (!FriendlyName.empty()) text += " " + FriendlyName;
    return text;
}

void ZDeviceMonitorThread::USBArrived(TUSBChangeMonitor*, const std::string& Location,
                                      const std::string& DeviceDescription, const std::string&,
                                      const std::string& FriendlyName)
{
    Report(true, Location, DeviceDescription, FriendlyName);
}

void ZDeviceMonitorThread::USBRemoved(TUSBChangeMonitor*, const std::string& Location,
                                      const std::string& DeviceDescription, const std::string&,
                                      const std::string& FriendlyName)
{
    Report(false, Location, DeviceDescription, FriendlyName);
}

void ZDeviceMonitorThread::Report(bool Arrival, const std::string& Location, const std::string& DeviceDescription,
                                  const std::string& FriendlyName)
{
    const std::string text = AlertText(Arrival, Now(), Location, DeviceDescription, FriendlyName);
    Log(text, llError);
    FAlert->FillAlert(Arrival ? kInsertedCode : kRemovedCode, "SECURITY", text);
    if (FCallback) FCallback(*FAlert);
}
