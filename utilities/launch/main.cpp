// The launcher VuqLaunch: a program without a window of its own. It starts a transaction in the card-reader
// service for the POS window on the operator's display (DISPLAY), through the invoke library of the
// installation the machine registry names (VUQ_ROOT names the machine root). Its settings file is
// VuqLaunch.ini beside it. Exits 0 when the service took the request, 1 otherwise; every message it shows
// is also written to standard error.
#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <memory>

#include "core/ProgramStart.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/X11Desktop.h"
#include "utilities/launch/LaunchVuq.h"

namespace {

const char kTitle[] = "VuqLaunch";
const char kUsage[] =
    "usage: VuqLaunch\n"
    "Starts a transaction for the POS window on the display (DISPLAY): the topmost window whose title holds\n"
    "WindowName of VuqLaunch.ini beside the program, through the invoke library of the installation that\n"
    "the machine registry names. Exits 0 when the service took the request, 1 otherwise.\n";

// The boxes, on the display the launcher searched; without one, standard error alone.
class LaunchBoxes : public XLaunchMessages {
public:
    LaunchBoxes(int& argc, char** argv, bool display) : argc_(argc), argv_(argv), display_(display) {}

    void ErrorBox(const std::string& text) override { Show(QMessageBox::Critical, text); }
    void PlainBox(const std::string& text) override { Show(QMessageBox::NoIcon, text); }

private:
    void Show(QMessageBox::Icon icon, const std::string& text)
    {
        plat::WriteStandardError(std::string(kTitle) + ": " + text + "\n");
        if (!display_) return;
        // The toolkit comes up only when there is something to show.
        if (!app_) {
            app_ = std::make_unique<QApplication>(argc_, argv_);
            QApplication::setApplicationName(kTitle);
        }
        QMessageBox box(icon, kTitle, QString::fromStdString(text), QMessageBox::Ok);
        box.exec();
    }

    int& argc_;
    char** argv_;
    bool display_;
    std::unique_ptr<QApplication> app_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    plat::FileRegistry registry(plat::RegistryFilePath(plat::MachineRoot()));
    plat::DesktopWindows desktop;
    // A window that goes away during the search is simply not the POS window.
    plat::InstallXErrorHandler(nullptr);
    LaunchBoxes boxes(argc, argv, desktop.Opened());

    XLaunchHost host;
    host.Registry = &registry;
    host.Windows = desktop.Opened() ? &desktop : nullptr;
    host.Messages = &boxes;
    host.IniPath = TQvl::SettingsPathFor(plat::ProgramPath());
    host.Trace = [](const std::string& line) { plat::WriteStandardError(std::string(kTitle) + ": " + line + "\n"); };
    return TQvl(host).Run();
}
