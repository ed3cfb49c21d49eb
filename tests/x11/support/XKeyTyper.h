// Key events as a keyboard-wedge reader or an operator produces them, and the operator's clicks, sent through the X
// server's test extension (XTest) on the display named by DISPLAY, so they reach whichever window has the X focus.
#pragma once

#include <string>

class XKeyTyper {
public:
    XKeyTyper();
    ~XKeyTyper();
    XKeyTyper(const XKeyTyper&) = delete;
    XKeyTyper& operator=(const XKeyTyper&) = delete;

    // The display is open and has the test extension.
    bool Ready() const;
    // Each character as a key press and release, with Shift where the keyboard map needs it.
    void Type(const std::string& text);
    void Return();
    void KeypadEnter();
    // Returns once the server has played every key sent so far (each comes a few milliseconds after the
    // one before).
    void Sync();
    // The pointer moved to the point of the screen and its first button pressed and released there.
    void Click(int x, int y);

private:
    void Key(unsigned long symbol);
    void* FDisplay;
};
