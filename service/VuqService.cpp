#include "service/VuqService.h"

#include <exception>

#include "core/BuildManager.h"
#include "core/_VuqConsole.h"

TfrmVuqService::TfrmVuqService(XControllerHost host, std::int32_t mode, plat::ServiceHost* serviceHost)
    : FHost(std::move(host)), FMode(mode), FServiceHost(serviceHost)
{
}

TfrmVuqService::~TfrmVuqService() { ServiceStop(); }

bool TfrmVuqService::ServiceStart()
{
    FController = std::make_unique<ZMainController>("Vuq", FMode, "SV", FHost);
    FController->SysLog()->ReportInformation("Service " + std::string(kServiceName) + " started, build " +
                                             std::to_string(ZBuildManager().Build()));
    FTimerEnabled = true;
    FTickCounter = 0;
    FAllowStop = true;
    return true;
}

void TfrmVuqService::ServiceStop()
{
    FTimerEnabled = false;
    if (!FController) return;
    FController->SysLog()->ReportInformation("Service " + std::string(kServiceName) + " stopping in state " +
                                             FController->CurrentStateName());
    FController.reset();
}

void TfrmVuqService::ServiceExecute(plat::ServiceLoop& loop)
{
    FLoop = &loop;
    while (!loop.StopRequested()) {
        try {
            loop.Run(kTimerIntervalMs, [this] {
                if (FTimerEnabled) tmrMainTimer();
            });
        } catch (const std::exception& e) {
            ApplicationException(e.what());
        } catch (...) {
            ApplicationException("unknown exception");
        }
    }
    FLoop = nullptr;
}

void TfrmVuqService::tmrMainTimer()
{
    FTimerEnabled = false;  // a long tick is never entered twice
    if (FController) {
        bool failed = true;
        std::string failure = "unknown exception";
        try {
            FController->ProcessStates();
            failed = false;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
        }
        if (failed) {
            WriteLog("Main", "EXCEPT " + failure, llError);
            FController->ResetOnException(failure);
        }
        if (FController->InFinalError() && !FEndedInError) {
            // Nothing leaves the Error state: the service ends, so that its manager shows it failed.
            FEndedInError = true;
            FController->SysLog()->ReportError("Service " + std::string(kServiceName) +
                                               " ends in the state Error with exit code " +
                                               std::to_string(kErrorExitCode));
            if (FLoop) FLoop->RequestStop();
        }
    }
    if (++FTickCounter > kTickLimit) FTickCounter = 0;
    if (FTickCounter % 10 == 9) {
        if (FController && FController->CurrentStateName() == "ShutdownWaiting") FAllowStop = true;
        ReportStatus();
    }
    FTimerEnabled = true;
}

void TfrmVuqService::ReportStatus()
{
    // The state, and the controls accepted: stop while allowed, and shutdown (never pause).
    FLastStatus = "Running; state " + (FController ? FController->CurrentStateName() : std::string("none")) +
                  (FAllowStop ? "; accepts stop, shutdown" : "; accepts shutdown");
    if (FServiceHost) FServiceHost->ReportStatus(FLastStatus);
}
