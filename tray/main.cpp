// The tray program vuqtray: runs in the operator's X session beside the notification area, started with
// the session, never by the service. VUQ_ROOT names the machine root whose registry it reads.
#include <QApplication>
#include <QTimer>

#include "core/ProgramStart.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/ServiceLoop.h"
#include "tray/MainForm.h"

namespace {

const char kUsage[] =
    "usage: vuqtray\n"
    "The tray program of the operator's X session (DISPLAY): shows the card-reader service's prompts and\n"
    "types the results into the POS window. VUQ_ROOT names the machine root whose registry it reads.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    if (!HaveXDisplay("vuqtray")) return 1;
    QApplication app(argc, argv);
    QApplication::setApplicationName("vuqtray");
    QApplication::setQuitOnLastWindowClosed(false);

    plat::FileRegistry registry(plat::RegistryFilePath(plat::MachineRoot()));
    XTrayHost host;
    host.Registry = &registry;
    host.ProgramFolder = plat::ProgramFolder() + "/";
    host.OnClosed = [] { QCoreApplication::quit(); };

    // The end of the operator's session (SIGTERM, or SIGINT) closes the form as the session's end would.
    plat::ServiceLoop stopSignals;
    TfrmMain form(host);
    if (!form.Running()) return 1;
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, [&] {
        if (stopSignals.StopRequested()) form.EndSession();
    });
    stopWatch.start(250);
    return QApplication::exec();
}
