// The shredder Nullsweep: one small form that overwrites a file the operator picks and deletes it.
#include <QApplication>

#include "utilities/shred/Shredder.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Nullsweep");
    TShred form;
    form.show();
    return QApplication::exec();
}
