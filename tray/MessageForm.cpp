#include "tray/MessageForm.h"

TfrmMessage::TfrmMessage(TfrmPatent& patent, XModalHost& host)
    : ZPromptForm("TfrmMessage", kMenuMessageLayout, patent, host),
      mmoMessage(new ZNoticeBox(this, QRect(4, 88, 464, 193), 19)),
      btn24(new ZSpeedButton(this, 24, QRect(288, 292, 161, 65), 24))
{
    mmoMessage->setObjectName("mmoMessage");
    mmoMessage->OnClick = [this] { edSwipe->setFocus(); };
    btn24->setEnabled(false);
    QObject::connect(btn24, &QPushButton::clicked, this, [this] { done(frCancel); });
    tmrMessage.setInterval(1000);
    QObject::connect(&tmrMessage, &QTimer::timeout, this, [this] { tmrMessageTimer(); });
}

void TfrmMessage::Run(const XStringList& Buttons, const XStringList& Messages, XStringList& Responses,
                      const XStringList& Activities, std::int32_t ServiceBuild, std::int32_t TrayBuild,
                      const std::string& ServiceIP, const std::string& ServiceMAC)
{
    StartRun(Activities, ServiceBuild, TrayBuild, ServiceIP, ServiceMAC);
    FButtonCaption = ListValue(Buttons, "btn24");
    btn24->SetCaption(FButtonCaption);
    btn24->setEnabled(!FButtonCaption.empty());
    mmoMessage->SetLines(Messages);
    tmrMessage.start();
    SetDeadline(FCloseDeadline, kCloseSeconds);
    ShowModal();
    tmrMessage.stop();
    AddLine(Responses, "Result=CANCEL");
    edSwipe->Clear();
}

void TfrmMessage::tmrMessageTimer()
{
    if (!isVisible()) return;
    if (DeadlinePassed(FCloseDeadline)) {
        done(frCancel);
        return;
    }
    btn24->SetCaption(FButtonCaption + " " + FormatRemainingTime(FCloseDeadline));
}
