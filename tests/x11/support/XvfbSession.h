// A display of the test's own: an Xvfb server on a free display number (from :100 up, one that no other
// session of any test holds) and, when asked, the notification area host trayer on it, both ended with the
// object. DISPLAY is set to the display while it lives.
#pragma once

#include <sys/types.h>

#include <string>

class XvfbSession {
public:
    XvfbSession(int width, int height, bool trayHost);
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    // Whether the display (and the tray host, when asked) came up; otherwise why not.
    bool Ready() const { return ready_; }
    const std::string& Why() const { return why_; }
    const std::string& Display() const { return display_; }

private:
    bool StartServer(int width, int height);
    bool StartTrayHost();

    pid_t server_ = -1, trayHost_ = -1;
    int lock_ = -1;  // the held lock of the display number
    bool ready_ = false;
    std::string why_, display_;
};

// The session the test program's main started (nullptr before), whether or not it is ready.
XvfbSession* TestDisplay();

// The folder where the test saves its pictures: <build>/test-output/<suite>, made when missing.
std::string TestOutputFolder(const std::string& suite);
