#include "TestWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

TestWindow::TestWindow(int x, int y, int width, int height, unsigned long rgb, long extraEvents)
    : display_(XOpenDisplay(nullptr))
{
    const Window root = DefaultRootWindow(display_);
    window_ = static_cast<std::uint32_t>(XCreateSimpleWindow(display_, root, x, y, static_cast<unsigned>(width),
                                                             static_cast<unsigned>(height), 0, 0, rgb));
    XSelectInput(display_, window_, StructureNotifyMask | ExposureMask | extraEvents);
    XMapRaised(display_, window_);
    for (XEvent e;;) {
        XNextEvent(display_, &e);
        if (e.type == MapNotify) break;
    }
    XSync(display_, False);
}

TestWindow::~TestWindow()
{
    if (!destroyed_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

void TestWindow::Focus()
{
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
}

void TestWindow::Paint(unsigned long rgb)
{
    XSetWindowBackground(display_, window_, rgb);
    XClearWindow(display_, window_);
    XSync(display_, False);
}

void TestWindow::SetActiveWindow(std::uint32_t window)
{
    const Window root = DefaultRootWindow(display_);
    const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    if (window == 0) {
        XDeleteProperty(display_, root, active);
    } else {
        unsigned long value = window;
        XChangeProperty(display_, root, active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
    }
    XSync(display_, False);
}

void TestWindow::Destroy()
{
    if (destroyed_) return;
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    destroyed_ = true;
}
