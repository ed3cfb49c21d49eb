// The controller's states: the clerk, card and extra prompts.
#include "service/MainController.h"

VUQ_STATE_NOT_AVAILABLE(SendClerkPrompt)
VUQ_STATE_NOT_AVAILABLE(WaitClerkPrompt)
VUQ_STATE_NOT_AVAILABLE(SendKwbClerkValidate)
VUQ_STATE_NOT_AVAILABLE(WaitKwbClerkValidate)
VUQ_STATE_NOT_AVAILABLE(SendCardPrompt)
VUQ_STATE_NOT_AVAILABLE(WaitCardPrompt)
VUQ_STATE_NOT_AVAILABLE(SendExtraPrompt)
VUQ_STATE_NOT_AVAILABLE(WaitExtraPrompt)
