// Threads that would not end when asked: their objects are kept here, never freed, so that the code still
// running on them touches only storage that lives. The process ends them when it exits.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/Thread.h"

namespace plat {

// Takes the object over for the rest of the process; safe from any thread.
void KeepAbandonedThread(std::unique_ptr<Thread> thread);
// How many objects have been kept so far.
std::size_t AbandonedThreadCount();

}  // namespace plat
