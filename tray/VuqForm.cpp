#include "tray/VuqForm.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

#include "tray/PromptWidgets.h"

const char* const kFormCaption = "Vuq\u00AE by Tarvix";

namespace {

// A 16 × 16 picture on a transparent ground, drawn by paint.
template <typename Paint>
QPixmap SmallPicture(Paint paint)
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, picture.rect());
    return picture;
}

const QColor kAccent(0x1E, 0x6F, 0x8C);

}  // namespace

QPixmap HeaderPicture()
{
    QPixmap picture(ZVuqForm::kClientWidth, 80);
    QPainter painter(&picture);
    QLinearGradient fill(0, 0, picture.width(), 0);
    fill.setColorAt(0, QColor(0x10, 0x24, 0x4A));
    fill.setColorAt(1, kAccent);
    painter.fillRect(picture.rect(), fill);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::white);
    painter.setFont(PixelFont(44, true));
    painter.drawText(QRect(24, 0, 200, 80), Qt::AlignLeft | Qt::AlignVCenter, "Vuq");
    painter.setFont(PixelFont(16));
    painter.drawText(QRect(0, 0, picture.width() - 24, 80), Qt::AlignRight | Qt::AlignVCenter,
                     "card data protection by Tarvix");
    return picture;
}

QPixmap PatentPicture()
{
    return SmallPicture([](QPainter& painter, const QRect& area) {
        painter.setBrush(kAccent);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        painter.setPen(Qt::white);
        painter.setFont(PixelFont(11, true));
        painter.drawText(area, Qt::AlignCenter, "P");
    });
}

QPixmap BackArrowPicture()
{
    return SmallPicture([](QPainter& painter, const QRect&) {
        QPainterPath arrow;
        arrow.moveTo(1, 8);
        for (const QPointF& p :
             {QPointF(8, 1), QPointF(8, 5), QPointF(15, 5), QPointF(15, 11), QPointF(8, 11), QPointF(8, 15)})
            arrow.lineTo(p);
        arrow.closeSubpath();
        painter.fillPath(arrow, kAccent);
    });
}

// ---------------------------------------------------------------------------------------------------------

int ZEndableHost::ShowModal(QDialog& form)
{
    if (FEnded || FRequestEnded) return frCancel;
    FOpen.push_back(&form);
    const int result = FInner.ShowModal(form);
    FOpen.pop_back();
    return FEnded || FRequestEnded ? frCancel : result;
}

void ZEndableHost::End()
{
    FEnded = true;
    CloseOpen();
}

void ZEndableHost::EndRequest()
{
    FRequestEnded = true;
    CloseOpen();
}

void ZEndableHost::CloseOpen()
{
    for (auto it = FOpen.rbegin(); it != FOpen.rend(); ++it) (*it)->done(frCancel);
}

// ---------------------------------------------------------------------------------------------------------

ZVuqForm::ZVuqForm(const char* className, XModalHost& host, bool fixedBorder) : QDialog(nullptr), FHost(host)
{
    setObjectName(className);
    setWindowTitle(QString::fromUtf8(kFormCaption));
    if (fixedBorder)
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setFixedSize(kClientWidth, kClientHeight);
    imgHeader = new QLabel(this);
    imgHeader->setObjectName("imgHeader");
    imgHeader->setGeometry(0, 0, kClientWidth, 80);
    imgHeader->setPixmap(HeaderPicture());
}

void ZVuqForm::PlaceAt(const QWidget& opener)
{
    move(opener.pos());
    winId();  // the native window, so it can be told whose it is
    if (windowHandle() && opener.windowHandle()) windowHandle()->setTransientParent(opener.windowHandle());
}

void ZVuqForm::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();  // the forms act on the release, by their own rules
        return;
    default: QDialog::keyPressEvent(event);
    }
}

void ZVuqForm::CenterForPrompt()
{
    QScreen* display = screen();
    if (!display) return;
    QRect area = display->geometry();
    QSize outer = frameGeometry().size();
    // Integer division rounds toward zero, as the forms have always been placed.
    move(area.left() + (area.width() - outer.width() - 32) / 2, area.top() + (area.height() - outer.height() - 32) / 2);
}

void ZVuqForm::BringToFront()
{
    raise();
    activateWindow();
}
