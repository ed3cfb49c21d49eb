#include "QtPump.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

bool PumpQtUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void PumpQtFor(int milliseconds)
{
    PumpQtUntil([] { return false; }, milliseconds);
}
