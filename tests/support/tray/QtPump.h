// Keeps the calling thread's toolkit events flowing in tests of the tray's forms.
#pragma once

#include <functional>

// Dispatches events until done() holds or the time passes (real time); returns done().
bool PumpQtUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Dispatches events for the time given.
void PumpQtFor(int milliseconds);
