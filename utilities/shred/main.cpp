// The shredder Nullsweep: one small form that overwrites a file the operator picks and deletes it.
#include <QApplication>

#include "core/ProgramStart.h"
#include "utilities/shred/Shredder.h"

namespace {

const char kUsage[] = "usage: Nullsweep\n"
                      "A form on the X display: Select File, then Shred overwrites the file 34 times and deletes it.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    if (!HaveXDisplay("Nullsweep")) return 1;
    QApplication app(argc, argv);
    QApplication::setApplicationName("Nullsweep");
    TShred form;
    form.show();
    return QApplication::exec();
}
