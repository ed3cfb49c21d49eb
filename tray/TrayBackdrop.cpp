#include "tray/TrayBackdrop.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <utility>

#include "core/Format.h"
#include "core/_VuqConsole.h"
#include "platform/X11Desktop.h"

ZTrayBackdrop::ZTrayBackdrop(std::function<void()> onClosed)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), FOnClosed(std::move(onClosed))
{
    setWindowTitle("Vuq by Tarvix");
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (QGuiApplication::platformName() == "xcb") FDesktop = std::make_unique<plat::DesktopWindows>();
}

ZTrayBackdrop::~ZTrayBackdrop() = default;

void ZTrayBackdrop::Show()
{
    // The whole screen, also where no window manager places full-screen windows.
    if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->geometry());
    showFullScreen();
    raise();
    activateWindow();
}

void ZTrayBackdrop::Hide()
{
    hide();
    if (!FSnapshot.isNull()) FSnapshot.fill(Qt::black);
    FSnapshot = QPixmap();
}

void ZTrayBackdrop::showEvent(QShowEvent* event)
{
    // Sent by show() before the window is mapped: the window in front and the screen are still the
    // operator's.
    if (!event->spontaneous()) CaptureScreen();
    QWidget::showEvent(event);
}

void ZTrayBackdrop::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (FOnClosed) FOnClosed();
}

bool ZTrayBackdrop::OwnWindow(std::uint32_t window)
{
    for (const QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && static_cast<std::uint32_t>(w->winId()) == window) return true;
    return false;
}

void ZTrayBackdrop::CaptureScreen()
{
    const std::uint32_t front = FDesktop ? FDesktop->ForegroundWindow() : 0;
    if (front != 0 && OwnWindow(front))
        WriteLog("Main",
                 Format("The window in front $%8.8X is the tray's own: the target stays $%8.8X", front,
                        FCapturedTarget),
                 llDebug);
    else
        FCapturedTarget = front;
    WriteLog("Main",
             Format("Current Target is %10.10d $%8.8X   @523", static_cast<int>(FCapturedTarget), FCapturedTarget),
             llDebug);
    FSnapshot = QPixmap();
    if (QScreen* screen = QGuiApplication::primaryScreen()) FSnapshot = screen->grabWindow(0);
}

void ZTrayBackdrop::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (FSnapshot.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawPixmap(0, 0, FSnapshot);
}
