// The identifier of the calling thread as the system numbers it (the kernel thread id).
#pragma once

#include <cstdint>

namespace plat {

std::uint32_t CurrentThreadId();

}  // namespace plat
