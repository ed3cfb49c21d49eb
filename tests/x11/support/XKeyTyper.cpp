#include "XKeyTyper.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr unsigned long kSpacingMs = 3;

Display* Dpy(void* display) { return static_cast<Display*>(display); }

KeySym SymbolOf(char c)
{
    switch (c) {
    case ';': return XK_semicolon;
    case '=': return XK_equal;
    case '?': return XK_question;
    case '%': return XK_percent;
    case '^': return XK_asciicircum;
    case '/': return XK_slash;
    case ' ': return XK_space;
    default: return static_cast<KeySym>(static_cast<unsigned char>(c));  // digits and letters are their own
    }
}

}  // namespace

XKeyTyper::XKeyTyper() : FDisplay(XOpenDisplay(nullptr)) {}

XKeyTyper::~XKeyTyper()
{
    if (FDisplay) XCloseDisplay(Dpy(FDisplay));
}

bool XKeyTyper::Ready() const
{
    int event = 0, error = 0, major = 0, minor = 0;
    return FDisplay && XTestQueryExtension(Dpy(FDisplay), &event, &error, &major, &minor);
}

void XKeyTyper::Type(const std::string& text)
{
    for (char c : text) Key(SymbolOf(c));
}

void XKeyTyper::Return() { Key(XK_Return); }

void XKeyTyper::KeypadEnter() { Key(XK_KP_Enter); }

void XKeyTyper::Sync() { XSync(Dpy(FDisplay), False); }

void XKeyTyper::Click(int x, int y)
{
    Display* display = Dpy(FDisplay);
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XTestFakeButtonEvent(display, 1, True, kSpacingMs);
    XTestFakeButtonEvent(display, 1, False, kSpacingMs);
    XFlush(display);
}

void XKeyTyper::Key(unsigned long symbol)
{
    Display* display = Dpy(FDisplay);
    KeyCode code = XKeysymToKeycode(display, symbol);
    bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
    KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    // Each press a few milliseconds after the last event, as a reader's keys come: a release and a press
    // of the same key at the same moment would be taken for the key's auto-repeat.
    if (shifted) XTestFakeKeyEvent(display, shift, True, kSpacingMs);
    XTestFakeKeyEvent(display, code, True, kSpacingMs);
    XTestFakeKeyEvent(display, code, False, 0);
    if (shifted) XTestFakeKeyEvent(display, shift, False, 0);
    XFlush(display);
}
