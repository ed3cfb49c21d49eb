#include "platform/X11Keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

#include "platform/X11Display.h"

namespace plat {

namespace {

constexpr unsigned long kPressSpacingMs = 3;
constexpr unsigned kModifierMask = kModifierShift | kModifierControl | kModifierAlt;

// The window manager's check window, when a window manager that keeps the active window runs.
bool ManagerKeepsActiveWindow(Display* display)
{
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (check == None || supported == None || active == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool manager = false;
    if (XGetWindowProperty(display, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        manager = type == XA_WINDOW && format == 32 && count == 1;
        XFree(data);
    }
    if (!manager) return false;
    data = nullptr;
    bool listed = false;
    if (XGetWindowProperty(display, root, supported, 0, 4096, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        listed = type == XA_ATOM && format == 32 && std::find(atoms, atoms + count, active) != atoms + count;
        XFree(data);
    }
    return listed;
}

// The input focus is the window or one of its descendants: the window is on the way from the focus up to
// the root. Under the caller's error trap (a window may go meanwhile).
bool FocusInside(Display* display, Window window)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    for (int depth = 0; focus != None && focus != PointerRoot && depth < 64; ++depth) {
        if (focus == window) return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (focus == root) return false;
        focus = parent;
    }
    return false;
}

}  // namespace

KeyboardDisplay::KeyboardDisplay() : display_(XOpenDisplay(nullptr))
{
    if (!display_) return;
    EnsureXErrorHandler();
    int event = 0, error = 0, major = 0, minor = 0;
    ready_ = XTestQueryExtension(AsDisplay(display_), &event, &error, &major, &minor);
    // Synthetic keys are not held back by a grab of this connection (the test extension is not grabbed).
    XTestGrabControl(AsDisplay(display_), True);
}

KeyboardDisplay::~KeyboardDisplay()
{
    if (!display_) return;
    XCloseDisplay(AsDisplay(display_));
}

int KeyboardDisplay::Fd() const { return display_ ? ConnectionNumber(AsDisplay(display_)) : -1; }

bool KeyboardDisplay::Key(KeySymbol symbol, bool down)
{
    if (!ready_) return false;
    const KeyCode code = XKeysymToKeycode(AsDisplay(display_), symbol);
    if (code == 0) return false;
    // Each press a few milliseconds after the event before it: a release and a press of one key at the same
    // moment are taken by toolkits for the key's auto-repeat.
    XTestFakeKeyEvent(AsDisplay(display_), code, down ? True : False, down ? kPressSpacingMs : 0);
    return true;
}

bool KeyboardDisplay::TypeCharacter(char c)
{
    if (!ready_ || c < 0x20 || c > 0x7E) return false;
    Display* display = AsDisplay(display_);
    const KeySymbol symbol = static_cast<unsigned char>(c);  // a printable ASCII character's symbol is its code
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (code == 0) return false;
    const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
    if (shifted && !Key(kKeyShift, true)) return false;
    Key(symbol, true);
    Key(symbol, false);
    if (shifted) Key(kKeyShift, false);
    return true;
}

void KeyboardDisplay::Sync()
{
    if (display_) XSync(AsDisplay(display_), False);
}

bool KeyboardDisplay::BringToFront(XWindowId window)
{
    if (!display_ || window == 0) return false;
    Display* display = AsDisplay(display_);
    XErrorTrap trap(display_);
    if (ManagerKeepsActiveWindow(display)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // from a pager or tool: a request on the operator's behalf
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        return trap.Sync() == 0;
    }
    // Without a window manager: the window's top-level window goes on top and the window takes the focus.
    Window top = window, root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    while (XQueryTree(display, top, &root, &parent, &children, &count)) {
        if (children) XFree(children);
        children = nullptr;
        if (parent == root || parent == None) break;
        top = parent;
    }
    XRaiseWindow(display, top);
    const bool inside = FocusInside(display, window);
    if (!inside) XSetInputFocus(display, window, RevertToParent, CurrentTime);
    return trap.Sync() == 0;
}

bool KeyboardDisplay::FocusWithin(XWindowId window)
{
    if (!display_ || window == 0) return false;
    XErrorTrap trap(display_);
    return FocusInside(AsDisplay(display_), window);
}

unsigned KeyboardDisplay::NumLockMask()
{
    Display* display = AsDisplay(display_);
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return 0;
    for (int modifier = 0; modifier < 8 && numLock != 0; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) mask = 1u << modifier;
    XFreeModifiermap(map);
    return mask;
}

std::vector<unsigned> KeyboardDisplay::LockVariants()
{
    const unsigned numLock = NumLockMask();
    std::vector<unsigned> variants{0, LockMask};
    if (numLock != 0) {
        variants.push_back(numLock);
        variants.push_back(numLock | LockMask);
    }
    return variants;
}

bool KeyboardDisplay::Grab(KeySymbol symbol, unsigned modifiers)
{
    if (!display_) return false;
    Display* display = AsDisplay(display_);
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (code == 0) return false;
    modifiers &= kModifierMask;
    for (const XGrabbed& g : grabs_)
        if (g.Code == code && g.Modifiers == modifiers) return false;  // held already, by another use
    const Window root = DefaultRootWindow(display);
    XErrorTrap trap(display_);
    for (unsigned lock : LockVariants())
        XGrabKey(display, code, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    if (trap.Sync() != 0) {
        // Another client holds one of the variants: none of this one's stays.
        for (unsigned lock : LockVariants()) XUngrabKey(display, code, modifiers | lock, root);
        trap.Sync();
        return false;
    }
    grabs_.push_back(XGrabbed{symbol, modifiers, code});
    return true;
}

void KeyboardDisplay::Ungrab(KeySymbol symbol, unsigned modifiers)
{
    if (!display_) return;
    Display* display = AsDisplay(display_);
    modifiers &= kModifierMask;
    const auto it = std::find_if(grabs_.begin(), grabs_.end(),
                                 [&](const XGrabbed& g) { return g.Symbol == symbol && g.Modifiers == modifiers; });
    if (it == grabs_.end()) return;
    XErrorTrap trap(display_);
    for (unsigned lock : LockVariants()) XUngrabKey(display, it->Code, modifiers | lock, DefaultRootWindow(display));
    trap.Sync();
    grabs_.erase(it);
}

std::vector<GrabbedPress> KeyboardDisplay::TakePresses()
{
    std::vector<GrabbedPress> presses;
    if (!display_) return presses;
    Display* display = AsDisplay(display_);
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        }
        if (event.type != KeyPress) continue;
        const unsigned modifiers = event.xkey.state & kModifierMask;
        for (const XGrabbed& g : grabs_)
            if (g.Code == event.xkey.keycode && g.Modifiers == modifiers)
                presses.push_back(GrabbedPress{g.Symbol, g.Modifiers});
    }
    return presses;
}

}  // namespace plat
