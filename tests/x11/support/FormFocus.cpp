#include "FormFocus.h"

#include <X11/Xlib.h>

std::uint32_t FormWithFocus(Display* display, const std::set<std::uint32_t>& others)
{
    // The focused window may be destroyed before its attributes are read: that error is no failure here.
    XSync(display, False);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    XWindowAttributes a{};
    const bool form = focus != None && focus != PointerRoot && focus != DefaultRootWindow(display) &&
                      !others.count(static_cast<std::uint32_t>(focus)) && XGetWindowAttributes(display, focus, &a) &&
                      a.map_state == IsViewable && a.width < WidthOfScreen(DefaultScreenOfDisplay(display));
    XSync(display, False);
    XSetErrorHandler(previous);
    return form ? static_cast<std::uint32_t>(focus) : 0;
}
