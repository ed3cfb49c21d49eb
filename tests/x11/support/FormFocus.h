// Which window of the display holds the input focus where a prompt form of the tray's is expected: a
// viewable window narrower than the screen (so neither the root nor the tray's full-screen backdrop, which
// is activated first and takes the focus until the form shows).
#pragma once

#include <cstdint>
#include <set>

// Xlib's types without its names, which would clash with the toolkit's.
typedef struct _XDisplay Display;

// The focused window when it is such a window and none of the others (the test's own windows); 0 otherwise.
// A window that goes while it is asked about counts as none.
std::uint32_t FormWithFocus(Display* display, const std::set<std::uint32_t>& others);
