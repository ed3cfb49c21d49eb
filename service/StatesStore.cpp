// The controller's states: sending the protected card data to the gateway.
#include "service/MainController.h"

VUQ_STATE_NOT_AVAILABLE(SendKwbStore)
VUQ_STATE_NOT_AVAILABLE(WaitKwbStore)
