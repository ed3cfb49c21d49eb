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
// Installs that handler where none is yet, keeping the log it has (none: failed requests go unreported).
void EnsureXErrorHandler();

// Collects the errors of the requests made on one display connection (a Display*) from its construction
// on, instead of reporting them: for requests whose failure is an answer (a key another program holds, a
// window gone). One trap at a time per process; made and ended on one thread.
class XErrorTrap {
public:
    explicit XErrorTrap(void* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits until the server has handled every request made so far; the first error code since the trap
    // was made (or last asked), 0 when none.
    int Sync();

private:
    void* display_;
    unsigned long first_;
};

}  // namespace plat
