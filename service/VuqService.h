// The service frame: creates the controller when the service starts, steps it on a 250 ms timer (counted
// from the end of the previous tick) inside an exception guard, reports the service status every tenth
// tick and frees the controller when the service stops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ServiceHost.h"
#include "platform/ServiceLoop.h"
#include "service/controller/MainController.h"

class TfrmVuqService {
public:
    static constexpr const char* kServiceName = "frmVuqService";
    static constexpr const char* kDisplayName = "Tarvix Vuq";
    static constexpr std::int64_t kTimerIntervalMs = 250;
    static constexpr std::int32_t kTickLimit = 9999999;
    // The exit code of a service whose controller reached its final Error state (a failed Manifest check):
    // the unit does not restart on it (RestartPreventExitStatus=), so the service manager shows it failed.
    static constexpr int kErrorExitCode = 78;

    // serviceHost: the service manager to report to; none when running in the foreground.
    TfrmVuqService(XControllerHost host, std::int32_t mode, plat::ServiceHost* serviceHost);
    virtual ~TfrmVuqService();
    TfrmVuqService(const TfrmVuqService&) = delete;
    TfrmVuqService& operator=(const TfrmVuqService&) = delete;

    // Creates the controller ("Vuq", the mode, "SV"), enables the timer, starts the tick count at 0.
    bool ServiceStart();
    // Disables the timer and frees the controller (which ends its threads).
    void ServiceStop();
    // Runs the timer and the thread's messages until a stop is requested, or until the controller is in
    // its final Error state (told to the event log; EndedInError then holds); an exception that escapes the
    // loop is logged and the loop goes on.
    void ServiceExecute(plat::ServiceLoop& loop);
    void ServiceShutdown() {}
    // One tick of the timer.
    void tmrMainTimer();

    ZMainController* Controller() { return FController.get(); }
    std::int32_t TickCounter() const { return FTickCounter; }
    bool TimerEnabled() const { return FTimerEnabled; }
    bool AllowStop() const { return FAllowStop; }
    bool EndedInError() const { return FEndedInError; }
    // The text of the last status report.
    const std::string& LastStatus() const { return FLastStatus; }

private:
    void ReportStatus();

    XControllerHost FHost;
    std::int32_t FMode;
    plat::ServiceHost* FServiceHost;
    std::unique_ptr<ZMainController> FController;
    std::int32_t FTickCounter = 0;
    bool FTimerEnabled = false;
    bool FAllowStop = false;
    std::string FLastStatus;
    plat::ServiceLoop* FLoop = nullptr;  // the loop ServiceExecute runs, while it runs
    bool FEndedInError = false;
};
