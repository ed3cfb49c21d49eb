// vuq-demopos: the demo POS window of the main job (scripts/run.sh).
//   vuq-demopos [--library PATH] [--play SCREENSHOT-FOLDER]
// --library: the invoke library to load, by its absolute path (default: libVuqRun64.so beside this program).
// --play: plays one transaction by itself (DemoPlay.h), prints what the window received and exits 0, or
// prints why it failed and exits 1. Without it the window stays until it is closed.
#include <QApplication>
#include <QDir>

#include <cstdio>
#include <string>

#include "core/ProgramStart.h"
#include "platform/X11Desktop.h"
#include "tools/demopos/DemoPlay.h"
#include "tools/demopos/DemoPosWindow.h"

namespace {

const char kUsage[] =
    "usage: vuq-demopos [--library PATH] [--play SCREENSHOT-FOLDER]\n"
    "The demo POS window on the X display (DISPLAY): Pay by card starts a transaction through the invoke\n"
    "library; --play plays one by itself and writes screenshots into the folder.\n";

int Usage(const std::string& why)
{
    std::fprintf(stderr, "vuq-demopos: %s\n%s", why.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    std::string library, shots;
    bool play = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return Usage("missing value after " + option);
        if (option == "--library")
            library = argv[++i];
        else if (option == "--play")
            play = true, shots = argv[++i];
        else
            return Usage("unknown option " + option);
    }

    if (!HaveXDisplay("vuq-demopos")) return 1;
    QApplication app(argc, argv);
    QApplication::setApplicationName("vuq-demopos");
    // A window the tray raises or that goes away meanwhile is no reason to end.
    plat::InstallXErrorHandler(nullptr);
    if (library.empty()) library = QDir(QApplication::applicationDirPath()).filePath("libVuqRun64.so").toStdString();
    if (play && !QDir(QString::fromStdString(shots)).exists()) return Usage("no folder " + shots);

    DemoPosWindow window(library);
    window.show();
    if (!play) return QApplication::exec();

    int code = 1;
    DemoPlay player(window, shots, [&](int result, const std::string& text) {
        code = result;
        if (result == 0)
            std::printf("The POS window received: %s\n", text.c_str());
        else
            std::fprintf(stderr, "vuq-demopos: the demo failed: %s\n", text.c_str());
        std::fflush(stdout);
        QApplication::exit(result);
    });
    player.Start();
    QApplication::exec();
    return code;
}
