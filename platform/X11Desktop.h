// The X display of the operator's session, as far as the tray needs it beyond its toolkit: which window is
// in front. A request that fails (a window gone meanwhile) is logged through the handler installed here,
// never fatal to the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace plat {

// An X window id; 0: none.
using XWindowId = std::uint32_t;

class DesktopWindows {
public:
    // Opens the display that DISPLAY names; Opened() is false when there is none.
    DesktopWindows();
    ~DesktopWindows();
    DesktopWindows(const DesktopWindows&) = delete;
    DesktopWindows& operator=(const DesktopWindows&) = delete;

    bool Opened() const { return display_ != nullptr; }
    // The window in front: the root window's _NET_ACTIVE_WINDOW where a window manager keeps it, otherwise
    // the window holding the input focus; 0 when neither names a window.
    XWindowId ForegroundWindow();

private:
    void* display_ = nullptr;
};

// Installs, once per process, the Xlib error handler that reports a failed request through log (the
// request's code and the error's text) and lets the program go on. Later calls replace only the log.
void InstallXErrorHandler(std::function<void(const std::string&)> log);

}  // namespace plat
