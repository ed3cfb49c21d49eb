// The controller's states: alerts, the update shutdown and the log-off shutdown.
#include "service/MainController.h"

VUQ_STATE_NOT_AVAILABLE(SendAlert)
VUQ_STATE_NOT_AVAILABLE(WaitAlert)
VUQ_STATE_NOT_AVAILABLE(SendShutdown)
VUQ_STATE_NOT_AVAILABLE(WaitShutdown)
VUQ_STATE_NOT_AVAILABLE(ShutdownStart)
VUQ_STATE_NOT_AVAILABLE(ShutdownWaiting)
VUQ_STATE_NOT_AVAILABLE(SendShutdownLogout)
VUQ_STATE_NOT_AVAILABLE(WaitShutdownLogout)
