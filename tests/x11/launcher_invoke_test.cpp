// The launcher with the real pieces: VuqLaunch finds a POS window on the display and calls the real invoke
// library, which reaches the real service program on its port inside a network namespace of the test's
// own; the window's id arrives in the service's invoke mailbox.
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/Format.h"
#include "platform/ProcessSpawner.h"
#include "platform/Registry.h"
#include "support/ManifestSandbox.h"
#include "support/NetNamespace.h"
#include "support/Pump.h"
#include "support/ServiceLog.h"
#include "support/ServiceProcess.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"
#include "support/XvfbSession.h"
#include "utilities/launch/LaunchVuq.h"

// Last: Xlib's names would clash with the toolkit's.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;

class LauncherInvoke : public ::testing::Test {
protected:
    static void SetUpTestSuite() { networkReady_ = EnterPrivateNetwork(networkWhy_); }

    void SetUp() override
    {
        if (!TestDisplay() || !TestDisplay()->Ready())
            VUQ_SKIP_OR_FAIL("needs a display: " + (TestDisplay() ? TestDisplay()->Why() : std::string("none")));
        VUQ_REQUIRE_PRIVATE_NETWORK(networkReady_, networkWhy_);
        const std::string build = VUQ_BINARY_DIR;
        fs::create_directories(root / "service");
        fs::copy_file(build + "/service/vuq", root / "service/vuq");
        // A service whose folder fails its Manifest check ends at once: the folder is signed.
        std::string why;
        if (!SignWithBuildKey(root / "service", why)) VUQ_SKIP_OR_FAIL(why);
        fs::copy_file(build + "/lib/libVuqRun64.so", install / "libVuqRun64.so");
        fs::copy_file(build + "/utilities/launch/VuqLaunch", program / "VuqLaunch");
        ASSERT_TRUE(registry.WriteString(kVuqRegistryKey, "Installation Path", install.Path()).Ok());

        const plat::SpawnResult started = service.Start(root / "service/vuq", root.Path());
        ASSERT_TRUE(started.Ok()) << started.message;
    }
    // Waits as long as the sanitized service's start-up may take on a loaded machine.
    bool LogShows(const std::string& text)
    {
        return WaitUntil([&] { return ServiceLogText(root / "service").find(text) != std::string::npos; }, 90000);
    }

    static inline bool networkReady_ = false;
    static inline std::string networkWhy_;
    TempDir root, install, program;
    plat::FileRegistry registry{plat::RegistryFilePath(root.Path())};
    ServiceProcess service;
};

TEST_F(LauncherInvoke, ThePosWindowsIdReachesTheService)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window pos = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, 0, 0x305080);
    XStoreName(display, pos, "PosiTerm Lane 7");
    XMapWindow(display, pos);
    XSync(display, False);

    ASSERT_TRUE(LogShows("Listening Port 9187")) << ServiceLogText(root / "service");
    ASSERT_TRUE(LogShows("\tReady"));
    plat::SpawnOptions options;
    options.environment = {"VUQ_ROOT=" + root.Path()};
    options.newSession = false;
    const plat::SpawnResult launcher = plat::PosixSpawner().Spawn({program / "VuqLaunch"}, options);
    ASSERT_TRUE(launcher.Ok()) << launcher.message;
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return ::waitpid(launcher.pid, &status, WNOHANG) == launcher.pid; }, 60000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_TRUE(LogShows("ReceiveInvokeRequest Invoke CC:"));
    // The reference of the request: the window id as twelve digits.
    EXPECT_TRUE(LogShows(Format("%12.12d", static_cast<int>(pos)))) << ServiceLogText(root / "service");
    XDestroyWindow(display, pos);
    XCloseDisplay(display);
}

}  // namespace
