// The tray program vuqtray: runs in the operator's X session beside the notification area, started with
// the session, never by the service. VUQ_ROOT names the machine root whose registry it reads.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <string>

#include "core/ProgramStart.h"
#include "core/SuiteRegistry.h"
#include "platform/FileTrust.h"
#include "platform/MemoryPrivacy.h"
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
    plat::FileRegistry registry(plat::RegistryFilePath(plat::MachineRoot()));
    // The prompts hold card data: no core file, and the memory is root's alone to read, not the operator's
    // other programs'. Dumpable only where the service runs as this very account (the sandbox of an account
    // other than root): its check of the tray reads the tray's /proc entries, which root alone could then.
    const uid_t service = ReadServiceAccount(&registry);
    std::string why;
    if ((service == 0 || service != plat::EffectiveUser()) && !plat::MakeNotDumpable(why))
        std::fprintf(stderr, "vuqtray: %s\n", why.c_str());

    QApplication app(argc, argv);
    QApplication::setApplicationName("vuqtray");
    QApplication::setQuitOnLastWindowClosed(false);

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
