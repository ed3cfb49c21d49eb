// The display connection that the X11 units keep as an opaque pointer, so that their headers need no
// Xlib header.
#pragma once

#include <X11/Xlib.h>

namespace plat {

inline Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

}  // namespace plat
