#include "platform/X11Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

#include "platform/TextCase.h"
#include "platform/X11Display.h"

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

void InstallHandlerOnce()
{
    static std::once_flag installed;
    std::call_once(installed, [] { XSetErrorHandler(ReportXError); });
}

// A window property as the server returned it, freed with the object.
class Property {
public:
    Property(Display* display, Window window, Atom name, Atom type, long maxLongs)
    {
        unsigned long after = 0;
        if (name == None || XGetWindowProperty(display, window, name, 0, maxLongs, False, type, &type_, &format_,
                                               &count_, &after, &data_) != Success)
            data_ = nullptr;
        if (!data_) type_ = None;
    }
    ~Property()
    {
        if (data_) XFree(data_);
    }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    // Whether the window has the property with this type and format.
    bool Is(Atom type, int format) const { return data_ && type_ == type && format_ == format; }
    Atom Type() const { return type_; }
    int Format() const { return format_; }
    unsigned long Count() const { return count_; }
    const unsigned char* Bytes() const { return data_; }
    // Format-32 items come as longs.
    const unsigned long* Longs() const { return reinterpret_cast<const unsigned long*>(data_); }

private:
    Atom type_ = None;
    int format_ = 0;
    unsigned long count_ = 0;
    unsigned char* data_ = nullptr;
};

// Enough for any title of 79 characters in any of the encodings, however it is escaped.
constexpr long kTitleLongs = 1024;
// More windows than a desktop holds.
constexpr long kListLongs = 1 << 16;
constexpr int kClientSearchDepth = 4;

// The window below w (or w itself) that carries WM_STATE; 0 when none does within a few levels.
Window FindClient(Display* display, Window w, Atom wmState, int depth)
{
    if (Property(display, w, wmState, AnyPropertyType, 1).Type() != None) return w;
    if (depth == 0) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = count; i-- > 0 && found == 0;) found = FindClient(display, children[i], wmState, depth - 1);
    if (children) XFree(children);
    return found;
}

std::string Latin1ToUtf8(const unsigned char* bytes, unsigned long count)
{
    std::string out;
    for (unsigned long i = 0; i < count; ++i) {
        if (bytes[i] < 0x80) {
            out += static_cast<char>(bytes[i]);
        } else {
            out += static_cast<char>(0xC0 | (bytes[i] >> 6));
            out += static_cast<char>(0x80 | (bytes[i] & 0x3F));
        }
    }
    return out;
}

// WM_NAME in UTF-8, whichever of the encodings the program wrote it in.
std::string WmName(Display* display, Window window, Atom utf8)
{
    Property name(display, window, XA_WM_NAME, AnyPropertyType, kTitleLongs);
    if (name.Format() != 8) return {};
    const auto* bytes = name.Bytes();
    if (name.Type() == XA_STRING) return Latin1ToUtf8(bytes, name.Count());
    if (utf8 != None && name.Type() == utf8) return std::string(reinterpret_cast<const char*>(bytes), name.Count());
    XTextProperty text{const_cast<unsigned char*>(bytes), name.Type(), 8, name.Count()};
    char** list = nullptr;
    int count = 0;
    std::string out;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list) {
        for (int i = 0; i < count; ++i) out += list[i];
        XFreeStringList(list);
    }
    return out;
}

}  // namespace

DesktopWindows::DesktopWindows() : display_(XOpenDisplay(nullptr)) { InstallHandlerOnce(); }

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

    const Property active(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", True), XA_WINDOW, 1);
    if (active.Is(XA_WINDOW, 32) && active.Count() == 1) window = static_cast<XWindowId>(active.Longs()[0]);
    if (window == 0) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // The focus may be in a window inside a top-level one (a program's entry field): the top-level one.
        for (int depth = 0; focus != None && focus != PointerRoot && focus != root && depth < 64; ++depth) {
            Window rootReturn = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, focus, &rootReturn, &parent, &children, &count)) break;
            if (children) XFree(children);
            if (parent == root || parent == None) {
                window = static_cast<XWindowId>(focus);
                break;
            }
            focus = parent;
        }
    }
    return window;
}

std::vector<XWindowId> DesktopWindows::ClientWindows()
{
    std::vector<XWindowId> windows;
    if (!display_) return windows;
    Display* display = AsDisplay(display_);
    const Window root = DefaultRootWindow(display);

    const Property stacking(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", True), XA_WINDOW,
                            kListLongs);
    if (stacking.Is(XA_WINDOW, 32)) {
        for (unsigned long i = stacking.Count(); i-- > 0;)
            windows.push_back(static_cast<XWindowId>(stacking.Longs()[i]));
        return windows;
    }

    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return windows;
    const Atom wmState = XInternAtom(display, "WM_STATE", True);
    for (unsigned i = count; i-- > 0;) {
        const Window client = wmState == None ? 0 : FindClient(display, children[i], wmState, kClientSearchDepth);
        if (client != 0) {
            windows.push_back(static_cast<XWindowId>(client));
            continue;
        }
        // Without a manager's mark only a window on the screen counts: an unmapped one is never shown (a
        // toolkit's hidden helper window bears the program's name too), since nothing could iconify it.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            windows.push_back(static_cast<XWindowId>(children[i]));
    }
    if (children) XFree(children);
    return windows;
}

std::string DesktopWindows::WindowTitle(XWindowId window, std::size_t maxCharacters)
{
    if (!display_ || window == 0) return {};
    Display* display = AsDisplay(display_);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", True);
    const Property netName(display, window, XInternAtom(display, "_NET_WM_NAME", True), utf8, kTitleLongs);
    std::string title = netName.Is(utf8, 8) && utf8 != None
                            ? std::string(reinterpret_cast<const char*>(netName.Bytes()), netName.Count())
                            : WmName(display, window, utf8);
    return FirstCharacters(title, maxCharacters);
}

bool DesktopWindows::IsWindow(XWindowId window)
{
    if (!display_ || window == 0) return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(AsDisplay(display_), window, &attributes) != 0;
}

void InstallXErrorHandler(std::function<void(const std::string&)> log)
{
    {
        std::lock_guard<std::mutex> guard(HandlerLock());
        HandlerLog() = std::move(log);
    }
    EnsureXErrorHandler();
}

void EnsureXErrorHandler() { InstallHandlerOnce(); }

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
