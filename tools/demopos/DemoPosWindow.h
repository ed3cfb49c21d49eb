// The demo POS window "Vuq demo POS": a stand-in for a point-of-sale program's window. "Pay by card" starts a
// transaction through the invoke library with the window's own X window id; the suite then types the
// gateway's token into the window as key events, followed by Return.
//
// The invoke library is loaded when the window is made, by its absolute path and for the program's life, and
// Invoke looked up there; a library that does not load, or has no Invoke, leaves the button disabled with the
// loader's text in the status line. Invoke blocks until the service has answered (at most about 35 s), so it runs on a
// thread of its own; its result comes back to the status line, and to InvokeDone, on the user-interface thread. One
// call at a time: the button is disabled while one runs, and the destructor waits for it. Once Invoke has returned 0
// the status line follows the transaction (DemoFollow.h), looking at the keys received and the tray's
// backdrop four times a second, until the transaction has ended or the next Pay by card.
//
// The read-only field holds the input focus and shows every key typed into the window since the last click:
// characters as they are, Return as "⏎", Escape (the answer to a token too short to type) as "⎋". Received()
// gives the same with Return as "\r" and Escape as "\x1b". Other keys are taken and dropped.
//
// Everything but the Invoke call runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <QTimer>
#include <QWidget>

#include "platform/SharedLibrary.h"
#include "platform/X11Desktop.h"
#include "tools/demopos/DemoFollow.h"

class QLabel;
class QLineEdit;
class QPushButton;

class DemoPosWindow : public QWidget {
public:
    explicit DemoPosWindow(const std::string& libraryPath);
    ~DemoPosWindow() override;

    // Invoke was found and no call is running.
    bool CanPay() const;
    // What a click on "Pay by card" does.
    void PayByCard();
    const std::string& Received() const { return received_; }
    // The status line's text.
    std::string Status() const;
    // The window's X window id, the target Invoke is given.
    std::uint32_t WindowId();

    // Called with Invoke's result once the call has returned.
    std::function<void(std::int32_t result)> InvokeDone;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using InvokeFunction = std::int32_t (*)(std::int32_t);

    void Finished(std::int32_t result, std::uint32_t window);
    void Show(const std::string& status);
    void Follow();
    bool BackdropShown();

    plat::SharedLibrary library_;
    InvokeFunction invoke_ = nullptr;
    QPushButton* pay_;
    QLineEdit* field_;
    QLabel* status_;
    std::thread call_;
    bool calling_ = false;
    std::string received_;
    plat::DesktopWindows desktop_;
    DemoFollow follow_;
    QTimer followTimer_;
};
