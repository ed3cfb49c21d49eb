// The tray on a real display with a notification area host: the backdrop's snapshot and foreground window
// taken before it shows (the window named by the window manager's _NET_ACTIVE_WINDOW, else the one
// holding the input focus), the backdrop showing the frozen picture, and the icon docked in the host.
// Pictures of each step are saved as PNG files in the test's output folder.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/Format.h"
#include "platform/Registry.h"
#include "support/DesktopTray.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"
#include "support/TestWindow.h"
#include "support/XvfbSession.h"
#include "tray/MainForm.h"
#include "tray/TrayBackdrop.h"
#include "support/tray/QtPump.h"
#include "support/tray/TrayFormProbe.h"

// Last: Xlib's names would clash with the toolkit's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A window of this program that the notification area host has taken in: its parent is not the root.
bool DockedWindowOfThisProgram()
{
    Display* d = XOpenDisplay(nullptr);
    const std::string name = QCoreApplication::applicationName().toStdString();
    bool found = false;
    std::function<void(Window, int)> walk = [&](Window w, int depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
        for (unsigned i = 0; i < count && !found; ++i) {
            XClassHint hint{};
            if (depth > 0 && XGetClassHint(d, children[i], &hint)) {
                XWindowAttributes a{};
                found = hint.res_name && name == hint.res_name && XGetWindowAttributes(d, children[i], &a) &&
                        a.map_state == IsViewable;
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
            if (!found) walk(children[i], depth + 1);
        }
        if (children) XFree(children);
    };
    walk(DefaultRootWindow(d), 0);
    XCloseDisplay(d);
    return found;
}

QColor ScreenPixel(int x, int y) { return QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixelColor(x, y); }

class TrayDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VUQ_NEED_TRAY_DISPLAY();
        form = std::make_unique<TfrmMain>(DesktopTrayHost(registry, program, log.Folder(), FreeLoopbackPort(), 1000));
        ASSERT_TRUE(form->Running());
    }
    void TearDown() override { form.reset(); }
    void Save(const QImage& image, const std::string& name)
    {
        const std::string folder = TestOutputFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        EXPECT_TRUE(image.save(QString::fromStdString(folder + "/" + name + ".png"))) << folder;
    }

    TempDir root, program;
    plat::FileRegistry registry{plat::RegistryFilePath(root.Path())};
    LogCapture log{3, "", "VuqTray", "TR"};
    std::unique_ptr<TfrmMain> form;
};

TEST_F(TrayDesktopTest, TheSnapshotAndTheTargetAreTakenBeforeTheBackdropShows)
{
    const QColor red(0xC8, 0x32, 0x14), blue(0x14, 0x32, 0xC8), green(0x20, 0xB0, 0x40);
    TestWindow pos(100, 120, 300, 200, 0xC83214), other(500, 120, 200, 200, 0x1432C8);
    ZTrayBackdrop backdrop;
    struct Case {
        const char* what;
        TestWindow* focused;
        TestWindow* active;  // named by _NET_ACTIVE_WINDOW; none: no window manager keeps it
        TestWindow* expected;
    };
    const Case cases[] = {
        {"focus", &pos, nullptr, &pos},
        {"focus elsewhere", &other, nullptr, &other},
        {"active window", &other, &pos, &pos},
    };
    for (const Case& c : cases) {
        c.focused->Focus();
        pos.SetActiveWindow(c.active ? c.active->Id() : 0);
        backdrop.Show();
        EXPECT_EQ(backdrop.CapturedTarget(), c.expected->Id()) << c.what;
        const QImage snapshot = backdrop.Snapshot().toImage();
        EXPECT_EQ(snapshot.pixelColor(250, 220), red) << c.what;
        EXPECT_EQ(snapshot.pixelColor(600, 220), blue) << c.what;
        Save(snapshot, std::string("snapshot-") + c.what);
        backdrop.Hide();
        // The picture of the screen goes with the prompt.
        EXPECT_TRUE(backdrop.Snapshot().isNull()) << c.what;
        PumpQtFor(200);
    }
    pos.SetActiveWindow(0);

    // One of the tray's own windows in front is not taken for the target: the last one stays.
    pos.Focus();
    backdrop.Show();
    backdrop.Hide();
    ASSERT_EQ(backdrop.CapturedTarget(), pos.Id());
    QWidget own;
    own.setGeometry(500, 400, 200, 100);
    own.show();
    ASSERT_TRUE(PumpQtUntil([&] { return own.windowHandle() && own.windowHandle()->isExposed(); }));
    for (TestWindow* active : {static_cast<TestWindow*>(nullptr), &pos}) {
        Display* d = XOpenDisplay(nullptr);
        XSetInputFocus(d, static_cast<Window>(own.winId()), RevertToParent, CurrentTime);
        XSync(d, False);
        XCloseDisplay(d);
        // Named by the window manager's active window too.
        pos.SetActiveWindow(active ? static_cast<std::uint32_t>(own.winId()) : 0);
        backdrop.Show();
        EXPECT_EQ(backdrop.CapturedTarget(), pos.Id());
        backdrop.Hide();
        PumpQtFor(200);
    }
    pos.SetActiveWindow(0);
    EXPECT_TRUE(
        log.Contains(Format("The window in front $%8.8X is the tray's own", static_cast<std::uint32_t>(own.winId()))));
    own.hide();

    // While the backdrop shows, the screen is the frozen picture, whatever the window below does.
    pos.Focus();
    backdrop.Show();
    ASSERT_TRUE(PumpQtUntil([&] { return backdrop.isVisible(); }));
    PumpQtFor(500);
    pos.Paint(0x20B040);
    PumpQtFor(300);
    EXPECT_EQ(ScreenPixel(250, 220), red);
    Save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "backdrop");
    backdrop.Hide();
    ASSERT_TRUE(PumpQtUntil([&] { return ScreenPixel(250, 220) == green; }));
    Save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "after-backdrop");
    EXPECT_TRUE(log.Contains(Format("Current Target is %10.10d $%8.8X", static_cast<int>(pos.Id()), pos.Id())));
}

TEST_F(TrayDesktopTest, TheIconDocksInTheNotificationArea)
{
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    ASSERT_TRUE(ZTrayFormProbe(*form).NotifyIcon());
    EXPECT_TRUE(ZTrayFormProbe(*form).NotifyIcon()->isVisible());
    EXPECT_TRUE(PumpQtUntil([] { return DockedWindowOfThisProgram(); }));
    PumpQtFor(300);
    Save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "notification-area");
}

}  // namespace
