// The controller's states: start-up, the shell and tray search, the tray session and its keys, the
// not-ready pause and the error state.
#include <exception>
#include <memory>

#include "service/MainController.h"

// Notes whether a shell was already up, starts the worker threads and reads the build number. A failure here
// leaves the machine in Error until the service stops.
bool ZMainController::StepStartup()
{
    FShellAtStart = ShellRunning(true);
    try {
        StartThreads();
        FBuildManager = std::make_unique<ZBuildManager>();
        SetState("Startup", stValidateManifest);
    } catch (const std::exception& e) {
        Log(e.what(), llError);
        SetState("Startup", stError);
    }
    return true;
}

VUQ_STATE_NOT_AVAILABLE(ValidateManifest)
VUQ_STATE_NOT_AVAILABLE(WaitExplorer)
VUQ_STATE_NOT_AVAILABLE(StartTrayApp)
VUQ_STATE_NOT_AVAILABLE(Initialize)
VUQ_STATE_NOT_AVAILABLE(PauseTrayConnect)
VUQ_STATE_NOT_AVAILABLE(InitTrayConnect)
VUQ_STATE_NOT_AVAILABLE(SendTrayConnect)
VUQ_STATE_NOT_AVAILABLE(WaitTrayConnect)
VUQ_STATE_NOT_AVAILABLE(NextTrayConnect)
VUQ_STATE_NOT_AVAILABLE(SendHash)
VUQ_STATE_NOT_AVAILABLE(WaitHash)
VUQ_STATE_NOT_AVAILABLE(SendTrayKey)
VUQ_STATE_NOT_AVAILABLE(WaitTrayKey)
VUQ_STATE_NOT_AVAILABLE(NotReady)
VUQ_STATE_NOT_AVAILABLE(Pause)
VUQ_STATE_NOT_AVAILABLE(Error)
