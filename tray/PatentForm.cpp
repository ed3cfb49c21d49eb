#include "tray/PatentForm.h"

#include <QKeyEvent>

const char* const TfrmPatent::kNoticeText =
    "Portions of this product are protected by patents and pending patent applications of Tarvix "
    "Corporation, covering the capture of card data away from the point-of-sale application and the token "
    "that takes its place there.";

TfrmPatent::TfrmPatent(XModalHost& host)
    : ZVuqForm("TfrmPatent", host, true),
      lblPatent(new QLabel(this)),
      mmoNotice(new ZNoticeBox(this, QRect(24, 128, 417, 129), 15)),
      lblBack(new ZClickLabel(this)),
      imgBack(new ZClickLabel(this))
{
    lblPatent->setObjectName("lblPatent");
    lblPatent->setText("Patent Protected Technologies");
    lblPatent->setFont(PixelFont(24, true));
    lblPatent->move(24, 88);
    lblPatent->adjustSize();

    mmoNotice->setObjectName("mmoNotice");
    mmoNotice->setPlainText(kNoticeText);

    lblBack->setObjectName("lblBack");
    lblBack->setText("back");
    lblBack->setFont(PixelFont(17, true));
    lblBack->move(40, 548);
    lblBack->adjustSize();
    lblBack->setCursor(Qt::PointingHandCursor);
    lblBack->OnClick = [this] { lblBackClick(); };

    imgBack->setObjectName("imgBack");
    imgBack->setGeometry(24, 550, 16, 16);
    imgBack->setPixmap(BackArrowPicture());
    imgBack->setCursor(Qt::PointingHandCursor);
    imgBack->OnClick = [this] { lblBackClick(); };

    setFocusPolicy(Qt::StrongFocus);
}

void TfrmPatent::showEvent(QShowEvent* event)
{
    ZVuqForm::showEvent(event);
    setFocus();
}

void TfrmPatent::keyReleaseEvent(QKeyEvent* event)
{
    // No part of the page takes the focus, so a key released here was released on the form itself.
    if (event->isAutoRepeat()) return ZVuqForm::keyReleaseEvent(event);
    switch (WinKeyCode(event->key(), event->modifiers())) {
    case vkReturn: done(frOK); break;
    case vkEscape: done(frCancel); break;
    default: ZVuqForm::keyReleaseEvent(event);
    }
}
