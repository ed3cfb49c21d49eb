// One transaction played on the demo POS window without an operator, on a display of its own (the main job's
// --demo run): each step waits for the one before, with a time-out of its own.
//   1. Pay by card, once Invoke can be called; Invoke must return 0.
//   2. The tray's input form: a window with the prompt forms' caption that holds the input focus.
//   3. A screenshot of the form (input-form.png); then a keyboard-wedge swipe of a test card and Enter, typed
//      through the X server's test extension into the form.
//   4. A token of at least 5 characters followed by Return in the POS window, and the status line saying so
//      (printed); a screenshot of the window (pos-window.png).
// Done is called once, with 0 and what the window received, or with 1 and the step that failed or timed out.
// The swipe itself is never written anywhere, only its length. All on the user-interface thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <QTimer>

#include "platform/X11Desktop.h"
#include "platform/X11Keyboard.h"

class DemoPosWindow;
class QPixmap;

class DemoPlay {
public:
    // shots: the folder the screenshots go to.
    DemoPlay(DemoPosWindow& window, std::string shots, std::function<void(int code, const std::string& text)> done);

    void Start();

    // What the window received, readable: each run of characters in quotes, Return and Escape by name, joined
    // by " + " (a token and Enter: "..." + Return).
    static std::string Readable(const std::string& received);

private:
    enum class Step { Pay, Invoke, Form, Token, Ended };

    void Tick();
    // Moves to the step, with its time-out from now.
    void Enter(Step step, std::chrono::seconds timeout);
    // The window of the tray's input form when it holds the input focus; 0 otherwise.
    plat::XWindowId FocusedForm();
    // Writes the screenshot into the folder; false (the play failed) when it is empty or cannot be written.
    bool Save(const QPixmap& shot, const std::string& name);
    void Fail(const std::string& why);
    void Succeed();

    DemoPosWindow& window_;
    std::string shots_;
    std::function<void(int, const std::string&)> done_;
    plat::DesktopWindows desktop_;
    plat::KeyboardDisplay keyboard_;
    QTimer timer_;
    Step step_ = Step::Pay;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::steady_clock::time_point formSeen_;
    plat::XWindowId form_ = 0;
    int invokeResult_ = 1;
    bool invokeDone_ = false;
};
