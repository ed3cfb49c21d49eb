// The controller's states: clerk management and the active menu.
#include "service/MainController.h"

VUQ_STATE_NOT_AVAILABLE(SendManagePrompt)
VUQ_STATE_NOT_AVAILABLE(WaitManagePrompt)
VUQ_STATE_NOT_AVAILABLE(SendGetClerkPrompt)
VUQ_STATE_NOT_AVAILABLE(WaitGetClerkPrompt)
VUQ_STATE_NOT_AVAILABLE(SendKwbClerkCommand)
VUQ_STATE_NOT_AVAILABLE(WaitKwbClerkCommand)
VUQ_STATE_NOT_AVAILABLE(SendActiveMenuPrompt)
VUQ_STATE_NOT_AVAILABLE(WaitActiveMenuPrompt)
