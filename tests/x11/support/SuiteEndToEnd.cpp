#include "SuiteEndToEnd.h"

#include <dlfcn.h>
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

void SuiteEndToEnd::Start(Program& p, const std::vector<std::string>& argv, std::vector<std::string> environment,
                          const std::string& input)
{
    std::string why;
    ASSERT_TRUE(SuiteSandbox::Start(p, argv, std::move(environment), input, why)) << why;
}

void SuiteEndToEnd::StopCleanly(Program& p)
{
    const int status = Stop(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.name << " ended with status " << status << "\n"
                                                               << Output(p);
}

std::string SuiteEndToEnd::Display() { return display_->Display(); }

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

void SuiteEndToEnd::StartGateway(const std::string& parameters, const std::vector<std::string>& options)
{
    std::string why;
    ASSERT_TRUE(SuiteSandbox::StartGateway(parameters, options, why)) << why;
}

void SuiteEndToEnd::WaitInvokeServer()
{
    std::string why;
    ASSERT_TRUE(SuiteSandbox::WaitInvokeServer(why)) << why;
}

std::int32_t SuiteEndToEnd::Invoke(std::int32_t window)
{
    using InvokeFn = std::int32_t (*)(std::int32_t);
    // Loaded once and kept, as a POS program keeps it.
    static void* library = ::dlopen((std::string(VUQ_BINARY_DIR) + "/lib/libVuqRun64.so").c_str(),
                                    RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        ADD_FAILURE() << ::dlerror();
        return -1;
    }
    const auto invoke = reinterpret_cast<InvokeFn>(::dlsym(library, "Invoke"));
    if (!invoke) {
        ADD_FAILURE() << "no Invoke in the library";
        return -1;
    }
    return invoke(window);
}

bool SuiteEndToEnd::Eventually(const std::function<bool()>& condition) { return WaitUntil(condition, kLogWaitMs); }
