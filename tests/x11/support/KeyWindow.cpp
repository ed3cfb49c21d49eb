#include "KeyWindow.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

KeyWindow::KeyWindow(int x, int y, int width, int height, unsigned long rgb)
    : TestWindow(x, y, width, height, rgb, KeyPressMask | KeyReleaseMask)
{
    Display* display = Connection();
    entry_ = static_cast<std::uint32_t>(XCreateSimpleWindow(display, Id(), 8, 8, static_cast<unsigned>(width - 16),
                                                            static_cast<unsigned>(height - 16), 0, 0, rgb ^ 0x202020));
    XSelectInput(display, entry_, KeyPressMask | KeyReleaseMask);
    XMapWindow(display, entry_);
    XSync(display, False);
}

void KeyWindow::Focus()
{
    XSetInputFocus(Connection(), entry_, RevertToParent, CurrentTime);
    XSync(Connection(), False);
}

std::string KeyWindow::Strokes()
{
    Drain();
    return strokes_;
}

std::string KeyWindow::Text()
{
    Drain();
    return text_;
}

std::string KeyWindow::EntryText()
{
    Drain();
    return entryText_;
}

void KeyWindow::Clear()
{
    Drain();
    strokes_.clear();
    text_.clear();
    entryText_.clear();
}

void KeyWindow::Drain()
{
    Display* display = Connection();
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type != KeyPress && e.type != KeyRelease) continue;
        const KeySym symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(e.xkey.keycode), 0, 0);
        const char* name = XKeysymToString(symbol);
        strokes_ += std::string(strokes_.empty() ? "" : " ") + (e.type == KeyPress ? "+" : "-") + (name ? name : "?");
        if (e.type == KeyPress) {
            char buffer[8] = {};
            const int n = XLookupString(&e.xkey, buffer, sizeof buffer, nullptr, nullptr);
            const std::string typed(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
            text_ += typed;
            if (e.xkey.window == entry_) entryText_ += typed;
        }
    }
}
