// The controller's states: ready and the starts of a transaction.
#include "service/MainController.h"

VUQ_STATE_NOT_AVAILABLE(Ready)
VUQ_STATE_NOT_AVAILABLE(StartTransactionTrigger)
VUQ_STATE_NOT_AVAILABLE(StartTransactionHotKey)
VUQ_STATE_NOT_AVAILABLE(StartTransactionClerk)
VUQ_STATE_NOT_AVAILABLE(StartTransactionCard)
