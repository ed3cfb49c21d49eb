// The X display of the operator's session, as far as the suite needs it beyond its toolkit: which window is
// in front, and the client windows with their titles. A request that fails (a window gone meanwhile) is
// reported through the handler installed here, never fatal to the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {

// An X window id; 0: none.
using XWindowId = std::uint32_t;

// The top-level windows of the desktop's programs, with their titles.
class ClientWindowList {
public:
    virtual ~ClientWindowList() = default;
    // The client windows, the topmost first.
    virtual std::vector<XWindowId> ClientWindows() = 0;
    // The window's title as UTF-8, cut to at most maxCharacters characters; empty when it has none.
    virtual std::string WindowTitle(XWindowId window, std::size_t maxCharacters) = 0;
    // Whether the window still exists.
    virtual bool IsWindow(XWindowId window) = 0;
};

// The X backend. Its requests about windows that may go away at any time need the error handler of
// InstallXErrorHandler in the process.
class DesktopWindows : public ClientWindowList {
public:
    // Opens the display that DISPLAY names; Opened() is false when there is none.
    DesktopWindows();
    ~DesktopWindows();
    DesktopWindows(const DesktopWindows&) = delete;
    DesktopWindows& operator=(const DesktopWindows&) = delete;

    bool Opened() const { return display_ != nullptr; }
    // The window in front: the root window's _NET_ACTIVE_WINDOW where a window manager keeps it, otherwise
    // the top-level window holding the input focus (or a window inside it); 0 when neither names a window.
    XWindowId ForegroundWindow();

    // The window manager's _NET_CLIENT_LIST_STACKING (kept bottom first) where it keeps one, iconified
    // windows included; otherwise the root window's children in stacking order (XQueryTree), each standing
    // for the window inside it (or itself) that carries WM_STATE, the mark of a managed client, mapped or
    // iconified; a child without that mark counts only while it is mapped.
    std::vector<XWindowId> ClientWindows() override;
    // _NET_WM_NAME (UTF-8) where the window has it, else WM_NAME (Latin-1, UTF-8 or compound text).
    std::string WindowTitle(XWindowId window, std::size_t maxCharacters) override;
    bool IsWindow(XWindowId window) override;

private:
    void* display_ = nullptr;
};

// Installs, once per process, the Xlib error handler that reports a failed request through log (the
// request's code and the error's text) and lets the program go on. Later calls replace only the log; an
// empty log reports nothing.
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
