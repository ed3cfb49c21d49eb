// The alert request that reaches the gateway as ALERT: a transport record with function code "C5", an empty
// requestor reference (the alert states give it one when they send it) and section 059 with the source
// "VUQ", the code, the category and the text. The controller queues these as texts; threads that report
// events hand them over whole.
#pragma once

#include <cstdint>
#include <string>

#include "core/_VuqApiBuf.h"

// Clears record and fills it as an alert request.
void MakeAlertRecord(ZVuqApiBuf& record, std::int32_t code, const std::string& category, const std::string& text);
