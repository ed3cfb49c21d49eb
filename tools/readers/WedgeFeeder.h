// What a keyboard-wedge card reader sends to its input device when it types a swipe: for tests (written
// into the pipe the wedge reader reads) and for demonstrations (the program vuq-wedgefeed).
#pragma once

#include <linux/input.h>

#include <string>
#include <vector>

// The key events that type the text on a US layout: each character's key pressed and released, Shift held
// around the characters that need it, a report after each press and each release; '\r' is Enter.
// Characters the layout has no key for are left out.
std::vector<input_event> WedgeKeyEvents(const std::string& text);

// Writes the events of the text to fd; false when a write fails.
bool FeedWedge(int fd, const std::string& text);
