// The main of the tests that need a real display: an Xvfb of their own with the tray host on it, then the
// application object on that display (the X11 platform), then the tests. Without a display the tests
// skip, or fail under CI.
#include <stdlib.h>

#include <QApplication>

#include <gtest/gtest.h>

#include "XvfbSession.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    XvfbSession display(1024, 768, true);
    if (!display.Ready()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The notification icon docks by the X11 protocol, not through a desktop bus.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
