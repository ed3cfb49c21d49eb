// A test window standing for the POS window: like a real POS program's, it keeps the input focus in an entry
// field, a child window filling it, when it is given the focus. It notes every key event it receives (in the
// entry field or the window itself), as the key's unshifted symbol and, for presses, the text the keyboard
// map gives. The events are read from its own display connection when asked for.
#pragma once

#include <cstdint>
#include <string>

#include "TestWindow.h"

class KeyWindow : public TestWindow {
public:
    KeyWindow(int x, int y, int width = 200, int height = 150, unsigned long rgb = 0x808080);
    // The focus to the entry field.
    void Focus();
    std::uint32_t EntryId() const { return entry_; }
    // The events so far as "+name" (press) and "-name" (release), one blank between them.
    std::string Strokes();
    std::string Text();
    // The text of the presses that reached the entry field.
    std::string EntryText();
    void Clear();

private:
    void Drain();

    std::uint32_t entry_ = 0;
    std::string strokes_, text_, entryText_;
};
