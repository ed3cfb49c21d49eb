// The controller's states: messages to the operator, key injection and the end of a transaction.
#include "service/MainController.h"

VUQ_STATE_NOT_AVAILABLE(SendTrayMessage)
VUQ_STATE_NOT_AVAILABLE(WaitTrayMessage)
VUQ_STATE_NOT_AVAILABLE(SendTrayInjectKeys)
VUQ_STATE_NOT_AVAILABLE(WaitTrayInjectKeys)
VUQ_STATE_NOT_AVAILABLE(DoneTransaction)
