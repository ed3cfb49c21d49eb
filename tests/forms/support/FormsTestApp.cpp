#include "FormsTestApp.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <QApplication>

namespace {

QtMessageHandler gPreviousHandler = nullptr;

// The offscreen platform cannot raise a window; the forms ask it to at every showing.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.startsWith("This plugin does not support")) return;
    if (gPreviousHandler) gPreviousHandler(type, context, text);
}

class XFormsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Whatever the caller's environment says: the display test asks for X with VUQ_FORMS_PLATFORM.
        QByteArray platform = qgetenv("VUQ_FORMS_PLATFORM");
        if (platform.isEmpty()) platform = "offscreen";
        qputenv("QT_QPA_PLATFORM", platform);
        if (platform == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) return;
        gPreviousHandler = qInstallMessageHandler(QuietMessages);
        FApp = std::make_unique<QApplication>(FArgc, FArgv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { FApp.reset(); }

private:
    int FArgc = 1;
    char FName[16] = "forms_test";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QApplication> FApp;
};

::testing::Environment* const kFormsEnvironment = ::testing::AddGlobalTestEnvironment(new XFormsEnvironment);

}  // namespace

bool FormsAppReady() { return QApplication::instance() != nullptr; }

bool RunningUnderCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}
