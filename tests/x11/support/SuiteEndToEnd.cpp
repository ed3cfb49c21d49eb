#include "SuiteEndToEnd.h"

#include <sys/wait.h>

#include <cstdlib>
#include <utility>

#include "XvfbSession.h"
#include "support/NetNamespace.h"
#include "support/Pump.h"
#include "support/SkipOrFail.h"

namespace {

// The logs are written every 10 s; a start-up with a tray search takes a few more.
constexpr int kLogWaitMs = 90000;

}  // namespace

void SuiteEndToEnd::SetUpTestSuite()
{
    // The namespace first: it must be made while the test program has a single thread. The display is
    // started inside it, so its programs, the tray and the service share that network alone.
    networkReady_ = EnterPrivateNetwork(networkWhy_);
    if (!networkReady_) return;
    // The icon docks by the X11 protocol, not through a desktop bus of the machine's.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    display_ = new XvfbSession(1024, 768, true);
}

void SuiteEndToEnd::TearDownTestSuite()
{
    delete display_;
    display_ = nullptr;
}

void SuiteEndToEnd::SetUp()
{
    if (!networkReady_) VUQ_SKIP_OR_FAIL("needs a private network namespace: " + networkWhy_);
    if (!display_->Ready()) VUQ_SKIP_OR_FAIL("needs an X display with a notification area: " + display_->Why());
    std::string why;
    ASSERT_TRUE(Install(why)) << why;
    if (!Sign(why)) VUQ_SKIP_OR_FAIL(why);
}

void SuiteEndToEnd::TearDown()
{
    for (auto p = Started().rbegin(); p != Started().rend(); ++p)
        if ((*p)->pid > 0) StopCleanly(**p);
}

void SuiteEndToEnd::Start(Program& p, const std::vector<std::string>& argv, std::vector<std::string> environment)
{
    std::string why;
    ASSERT_TRUE(SuiteSandbox::Start(p, argv, std::move(environment), why)) << why;
}

void SuiteEndToEnd::StopCleanly(Program& p)
{
    const int status = Stop(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << p.name << " ended with status " << status << "\n" << Output(p);
}

void SuiteEndToEnd::StartTray()
{
    std::string why;
    ASSERT_TRUE(SuiteSandbox::StartTray(display_->Display(), why)) << why;
}

void SuiteEndToEnd::StartService()
{
    std::string why;
    ASSERT_TRUE(SuiteSandbox::StartService(why)) << why;
}

bool SuiteEndToEnd::Eventually(const std::function<bool()>& condition) { return WaitUntil(condition, kLogWaitMs); }
