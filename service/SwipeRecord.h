// What the reader threads share: the hand-over of a swipe to the controller's reader callback, and the
// only form in which swiped characters reach a log line, their length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/_VuqControlBuf.h"
#include "service/ServiceThread.h"

// Clears the record, gives it the message type and the track text (TRACK READ or MSR READ FAILED), passes it
// to the callback and clears it again, so that no card data stays in the thread's record.
void HandSwipe(ZVuqControlBuf& record, std::int32_t type, const std::string& track, const ZControlCallback& callback);

// "n bytes (not shown)".
std::string SwipeLength(std::size_t length);
