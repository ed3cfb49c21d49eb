#include "platform/X11Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>

namespace plat {

namespace {

std::mutex& HandlerLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(const std::string&)>& HandlerLog()
{
    static std::function<void(const std::string&)> log;
    return log;
}

// The trap that is set, if any: its connection, the first request it covers, the first error it caught.
struct XTrapState {
    Display* display = nullptr;
    unsigned long first = 0;
    int error = 0;
};

XTrapState& Trap()
{
    static XTrapState trap;
    return trap;
}

int ReportXError(Display* display, XErrorEvent* event)
{
    {
        std::lock_guard<std::mutex> guard(HandlerLock());
        XTrapState& trap = Trap();
        if (trap.display == display && event->serial >= trap.first) {
            if (trap.error == 0) trap.error = event->error_code;
            return 0;
        }
    }
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text - 1);
    const std::string line = "X error " + std::to_string(event->error_code) + " (" + text + ") in request " +
                             std::to_string(event->request_code) + "." + std::to_string(event->minor_code) +
                             " on resource " + std::to_string(event->resourceid);
    std::lock_guard<std::mutex> guard(HandlerLock());
    if (HandlerLog()) HandlerLog()(line);
    return 0;
}

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

}  // namespace

DesktopWindows::DesktopWindows() : display_(XOpenDisplay(nullptr)) {}

DesktopWindows::~DesktopWindows()
{
    if (display_) XCloseDisplay(AsDisplay(display_));
}

XWindowId DesktopWindows::ForegroundWindow()
{
    if (!display_) return 0;
    Display* display = AsDisplay(display_);
    const Window root = DefaultRootWindow(display);
    XWindowId window = 0;

    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (active != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            if (type == XA_WINDOW && format == 32 && count == 1)
                window = static_cast<XWindowId>(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
        }
    }
    if (window == 0) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus != None && focus != PointerRoot && focus != root) window = static_cast<XWindowId>(focus);
    }
    return window;
}

void InstallXErrorHandler(std::function<void(const std::string&)> log)
{
    {
        std::lock_guard<std::mutex> guard(HandlerLock());
        HandlerLog() = std::move(log);
    }
    EnsureXErrorHandler();
}

void EnsureXErrorHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] { XSetErrorHandler(ReportXError); });
}

XErrorTrap::XErrorTrap(void* display) : display_(display), first_(NextRequest(AsDisplay(display)))
{
    EnsureXErrorHandler();
    std::lock_guard<std::mutex> guard(HandlerLock());
    Trap() = XTrapState{AsDisplay(display_), first_, 0};
}

XErrorTrap::~XErrorTrap()
{
    XSync(AsDisplay(display_), False);
    std::lock_guard<std::mutex> guard(HandlerLock());
    Trap() = XTrapState{};
}

int XErrorTrap::Sync()
{
    XSync(AsDisplay(display_), False);
    std::lock_guard<std::mutex> guard(HandlerLock());
    const int error = Trap().error;
    Trap().error = 0;
    return error;
}

}  // namespace plat
