// The tray program vuqtray: runs in the operator's X session beside the notification area, started with
// the session, never by the service. VUQ_ROOT names the machine root whose registry it reads.
#include <QApplication>
#include <QTimer>

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/ServiceLoop.h"
#include "tray/MainForm.h"

int main(int argc, char** argv)
{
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
