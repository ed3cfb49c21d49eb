// A test window standing for the POS window: it notes every key event it receives, as the key's unshifted
// symbol and, for presses, the text the keyboard map gives. The events are read from its own display
// connection when asked for.
#pragma once

#include <string>

#include "TestWindow.h"

class KeyWindow : public TestWindow {
public:
    KeyWindow(int x, int y, int width = 200, int height = 150, unsigned long rgb = 0x808080);
    // The events so far as "+name" (press) and "-name" (release), one blank between them.
    std::string Strokes();
    std::string Text();
    void Clear();

private:
    void Drain();

    std::string strokes_, text_;
};
