// A plain window of one colour on a display connection of its own, standing for a window of another
// program (the operator's POS window): mapped when made, destroyed with the object.
#pragma once

#include <cstdint>

// Xlib's types without its names, which would clash with the toolkit's.
typedef struct _XDisplay Display;

class TestWindow {
public:
    // extraEvents: more X event mask bits the window selects (its keys, say).
    TestWindow(int x, int y, int width, int height, unsigned long rgb, long extraEvents = 0);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    std::uint32_t Id() const { return window_; }
    Display* Connection() const { return display_; }
    // Gives the window the input focus.
    void Focus();
    void Paint(unsigned long rgb);
    // Sets or clears the root window's _NET_ACTIVE_WINDOW, as a window manager keeps it.
    void SetActiveWindow(std::uint32_t window);
    // Destroys the window before the object goes (Id() stays what it was).
    void Destroy();

private:
    Display* display_;
    std::uint32_t window_ = 0;
    bool destroyed_ = false;
};
