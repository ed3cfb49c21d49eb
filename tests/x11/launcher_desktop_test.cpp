// The launcher's window search on a real display: the client windows in stacking order (the window
// manager's list where one keeps it, the window tree otherwise, framed clients found inside their frames),
// titles in each of their encodings and cut at 79 characters, windows that are gone; then the program
// VuqLaunch itself, with a stand-in invoke library that records the window id it is given, and its error
// box on the display (saved as a picture).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "platform/X11Desktop.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"
#include "support/XvfbSession.h"
#include "support/tray/QtPump.h"
#include "utilities/launch/LaunchVuq.h"

// Last: Xlib's names would clash with the toolkit's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

const char kKey[] = "HKLM\\SOFTWARE\\Tarvix Corporation\\Vuq";

// X window ids (unsigned long in Xlib) as the desktop backend lists them.
template <class... W>
std::vector<plat::XWindowId> Ids(W... windows)
{
    return {static_cast<plat::XWindowId>(windows)...};
}

// Windows made on a connection of the test's own, standing for the desktop's programs.
class TestWindows {
public:
    TestWindows() : display_(XOpenDisplay(nullptr)) {}
    ~TestWindows()
    {
        if (!display_) return;  // no display: the test was skipped or failed before making any window
        XDeleteProperty(display_, Root(), Intern("_NET_CLIENT_LIST_STACKING"));
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) XDestroyWindow(display_, *it);
        XCloseDisplay(display_);
    }
    // A top-level window (or one inside parent), mapped unless asked otherwise.
    Window Make(Window parent = 0, bool mapped = true)
    {
        const Window w = XCreateSimpleWindow(display_, parent ? parent : Root(), 10, 10, 200, 100, 0, 0, 0x808080);
        made_.push_back(w);
        if (mapped) XMapWindow(display_, w);
        XSync(display_, False);
        return w;
    }
    void Destroy(Window w)
    {
        XDestroyWindow(display_, w);
        made_.erase(std::remove(made_.begin(), made_.end(), w), made_.end());
        XSync(display_, False);
    }
    void Raise(Window w)
    {
        XRaiseWindow(display_, w);
        XSync(display_, False);
    }
    void SetNetName(Window w, const std::string& utf8)
    {
        XChangeProperty(display_, w, Intern("_NET_WM_NAME"), Intern("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
        XSync(display_, False);
    }
    // WM_NAME as bytes of the given type (STRING is Latin-1).
    void SetWmName(Window w, const std::string& bytes, const char* type = "STRING")
    {
        XChangeProperty(display_, w, XA_WM_NAME, Intern(type), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        XSync(display_, False);
    }
    // WM_NAME as compound text, converted by Xlib from UTF-8.
    void SetCompoundName(Window w, const std::string& utf8)
    {
        char* list[] = {const_cast<char*>(utf8.c_str())};
        XTextProperty text{};
        ASSERT_EQ(Xutf8TextListToTextProperty(display_, list, 1, XCompoundTextStyle, &text), Success);
        ASSERT_EQ(text.encoding, Intern("COMPOUND_TEXT"));
        XSetWMName(display_, w, &text);
        XFree(text.value);
        XSync(display_, False);
    }
    // WM_STATE, as a window manager sets it on the clients it manages.
    void MarkClient(Window w)
    {
        long state[2] = {1, 0};
        XChangeProperty(display_, w, Intern("WM_STATE"), Intern("WM_STATE"), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(state), 2);
        XSync(display_, False);
    }
    void SetStackingList(const std::vector<Window>& bottomFirst)
    {
        std::vector<unsigned long> ids(bottomFirst.begin(), bottomFirst.end());
        XChangeProperty(display_, Root(), Intern("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(ids.data()), static_cast<int>(ids.size()));
        XSync(display_, False);
    }
    // The ids of the list that are this test's windows, in the list's order.
    std::vector<plat::XWindowId> Ours(const std::vector<plat::XWindowId>& list) const
    {
        std::vector<plat::XWindowId> ours;
        for (plat::XWindowId id : list)
            if (std::find(made_.begin(), made_.end(), id) != made_.end()) ours.push_back(id);
        return ours;
    }
    // Whether the window is mapped (the toolkit's unmapped client-leader window bears the program's name too).
    bool Viewable(Window w) const
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, w, &attributes) != 0 && attributes.map_state == IsViewable;
    }
    // Asks the window to close, as a window manager's close button does.
    void AskToClose(Window w)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = Intern("WM_PROTOCOLS");
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(Intern("WM_DELETE_WINDOW"));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XSync(display_, False);
    }

private:
    Window Root() const { return DefaultRootWindow(display_); }
    ::Atom Intern(const char* name) const { return XInternAtom(display_, name, False); }

    Display* display_;
    std::vector<Window> made_;
};

class LauncherDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestDisplay() || !TestDisplay()->Ready())
            VUQ_SKIP_OR_FAIL("needs a display: " + (TestDisplay() ? TestDisplay()->Why() : std::string("none")));
        plat::InstallXErrorHandler(nullptr);
        ASSERT_TRUE(desktop.Opened());
    }
    void Save(const QImage& image, const std::string& name)
    {
        const std::string folder = TestOutputFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        EXPECT_TRUE(image.save(QString::fromStdString(folder + "/" + name + ".png"))) << folder;
    }

    TestWindows windows;
    plat::DesktopWindows desktop;
};

TEST_F(LauncherDesktop, WithoutAWindowManagerTheTreeGivesTheWindowsTopmostFirst)
{
    const Window a = windows.Make(), b = windows.Make(), c = windows.Make();
    EXPECT_EQ(windows.Ours(desktop.ClientWindows()), Ids(c, b, a));
    windows.Raise(a);
    EXPECT_EQ(windows.Ours(desktop.ClientWindows()), Ids(a, c, b));
    // Without a manager nothing is iconified: an unmapped window (such as a toolkit's hidden helper window,
    // which bears the program's name) is never shown and is left out; one a manager marked is listed.
    const Window hidden = windows.Make(0, false);
    EXPECT_EQ(windows.Ours(desktop.ClientWindows()), Ids(a, c, b));
    windows.MarkClient(hidden);
    EXPECT_EQ(windows.Ours(desktop.ClientWindows()), Ids(hidden, a, c, b));
}

TEST_F(LauncherDesktop, AFramedClientStandsInItsFramesPlace)
{
    const Window lower = windows.Make();
    const Window frame = windows.Make();
    const Window decoration = windows.Make(frame);
    const Window client = windows.Make(frame);
    windows.MarkClient(client);
    windows.Raise(decoration);
    const std::vector<plat::XWindowId> listed = windows.Ours(desktop.ClientWindows());
    EXPECT_EQ(listed, Ids(client, lower));
    // An iconified client: its frame unmapped, the client still marked by the manager.
    const Window iconFrame = windows.Make(0, false);
    const Window iconified = windows.Make(iconFrame, false);
    windows.MarkClient(iconified);
    EXPECT_EQ(windows.Ours(desktop.ClientWindows()), Ids(iconified, client, lower));
}

TEST_F(LauncherDesktop, TheWindowManagersStackingListIsUsedWhereItIsKept)
{
    const Window a = windows.Make(), b = windows.Make(), c = windows.Make();
    windows.SetStackingList({b, a});
    // Exactly the managed windows, the last of the list (the topmost) first.
    EXPECT_EQ(desktop.ClientWindows(), Ids(a, b));
    (void)c;
}

TEST_F(LauncherDesktop, TitlesInEachEncodingAreCutAt79Characters)
{
    const Window net = windows.Make(), both = windows.Make(), latin1 = windows.Make(), utf8 = windows.Make(),
                 compound = windows.Make(), none = windows.Make(), longer = windows.Make(), wide = windows.Make();
    windows.SetNetName(net, "Kasse Größe 3");
    windows.SetNetName(both, "from _NET_WM_NAME");
    windows.SetWmName(both, "from WM_NAME");
    windows.SetWmName(latin1, "Caf\xE9 Lane");
    windows.SetWmName(utf8, "Café UTF-8", "UTF8_STRING");
    windows.SetCompoundName(compound, "Größe compound");
    windows.SetWmName(longer, std::string(100, 'p'));
    windows.SetNetName(wide, std::string(78, 'x') + "éy");
    struct Case {
        Window window;
        std::string title;
    };
    const Case cases[] = {
        {net, "Kasse Größe 3"},         {both, "from _NET_WM_NAME"},        {latin1, "Café Lane"},
        {utf8, "Café UTF-8"},           {compound, "Größe compound"},       {none, ""},
        {longer, std::string(79, 'p')}, {wide, std::string(78, 'x') + "é"},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop.WindowTitle(c.window, 79), c.title) << c.window;
}

TEST_F(LauncherDesktop, AWindowThatIsGoneIsNoWindowAndHasNoTitle)
{
    const Window w = windows.Make();
    windows.SetNetName(w, "positerm");
    EXPECT_TRUE(desktop.IsWindow(w));
    windows.Destroy(w);
    EXPECT_FALSE(desktop.IsWindow(w));
    EXPECT_EQ(desktop.WindowTitle(w, 79), "");
}

TEST_F(LauncherDesktop, TheLauncherFindsThePosWindowAmongRealWindows)
{
    const Window other = windows.Make(), pos = windows.Make(), lower = windows.Make(), top = windows.Make();
    windows.SetNetName(other, "Notes");
    windows.SetWmName(pos, "Store 12 - PosiTerm");
    windows.SetNetName(lower, "positerm (second)");
    windows.Raise(lower);
    windows.Raise(pos);
    windows.Raise(top);  // no title: skipped
    XLaunchHost host;
    host.Windows = &desktop;
    TQvl launcher(host);
    launcher.FWindowName = "positerm";
    EXPECT_EQ(launcher.FindPosWindow(), pos);
    launcher.FWindowName = "SECOND";
    EXPECT_EQ(launcher.FindPosWindow(), lower);
    launcher.FWindowName = "Kasse";
    EXPECT_EQ(launcher.FindPosWindow(), 0u);
}

// The program VuqLaunch in a folder of its own, with the machine root and the stand-in library of a test.
class LauncherProgram : public LauncherDesktop {
protected:
    void SetUp() override
    {
        LauncherDesktop::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::copy_file(std::string(VUQ_BINARY_DIR) + "/utilities/launch/VuqLaunch", program / "VuqLaunch");
        std::filesystem::copy_file(std::string(VUQ_TEST_HELPER_DIR) + "/libfake_invoke.so",
                                   install / TQvl::LibraryFileName());
        ASSERT_TRUE(registry.WriteString(kKey, "Installation Path", install.Path()).Ok());
    }
    // Starts the program; its standard error goes to a file.
    pid_t Start(const std::string& result)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back("VUQ_ROOT=" + root.Path());
        env.push_back("XDG_RUNTIME_DIR=" + root.Path());
        env.push_back("VUQ_FAKE_INVOKE_LOG=" + (program / "invoked"));
        env.push_back("VUQ_FAKE_INVOKE_RESULT=" + result);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string exe = program / "VuqLaunch";
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (program / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    // Waits for the program's end; its exit code, or -1.
    int Wait(pid_t pid, int timeoutMs)
    {
        int status = 0;
        const bool ended = PumpQtUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Invoked()
    {
        return std::filesystem::exists(program / "invoked") ? TempDir::ReadFile(program / "invoked") : "";
    }

    TempDir root, install, program;
    plat::FileRegistry registry{plat::RegistryFilePath(root.Path())};
};

TEST_F(LauncherProgram, CallsInvokeWithThePosWindowAndWritesItsSettingsFile)
{
    const Window notes = windows.Make(), pos = windows.Make();
    windows.SetNetName(notes, "Notes");
    windows.SetNetName(pos, "POSITERM - Lane 2");
    EXPECT_EQ(Wait(Start("0"), 60000), 0) << TempDir::ReadFile(program / "stderr");
    EXPECT_EQ(Invoked(), std::to_string(pos) + "\n");
    EXPECT_EQ(TempDir::ReadFile(program / "VuqLaunch.ini"), "[VUQLaunch]\r\nWindowName=positerm\r\nWaitTimer=0\r\n");
    EXPECT_EQ(TempDir::ReadFile(program / "stderr"), "");
}

TEST_F(LauncherProgram, ShowsItsErrorBoxOnTheDisplayWhenInvokeFails)
{
    const pid_t pid = Start("-1");
    Window box = 0;
    const auto findBox = [&] {
        for (plat::XWindowId w : desktop.ClientWindows())
            if (desktop.WindowTitle(w, 79) == "VuqLaunch" && windows.Viewable(w)) box = w;
        return box != 0;
    };
    ASSERT_TRUE(PumpQtUntil(findBox, 60000)) << TempDir::ReadFile(program / "stderr");
    PumpQtFor(500);
    Save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "error-box");
    windows.AskToClose(box);
    EXPECT_EQ(Wait(pid, 30000), 1);
    EXPECT_EQ(Invoked(), "0\n");
    // The box's text, also on standard error (where the leak checker may add its summary of suppressions).
    const std::string errors = TempDir::ReadFile(program / "stderr");
    EXPECT_EQ(errors.rfind("VuqLaunch: An error was reported from VuqRun.dll.  Aborting\n", 0), 0u) << errors;
}

}  // namespace
