#include "tray/PromptForm.h"

#include "core/Format.h"
#include "core/_VuqConsole.h"
#include "tray/PatentForm.h"

ZPatentLink::ZPatentLink(ZVuqForm& owner, TfrmPatent& patent)
    : lblPatent(new ZClickLabel(&owner)), imgPatent(new ZClickLabel(&owner))
{
    lblPatent->setObjectName("lblPatent");
    lblPatent->setText("Portions of This Product Are Patent Protected");
    lblPatent->setFont(PixelFont(0, true));
    lblPatent->move(56, 550);
    lblPatent->adjustSize();
    lblPatent->setCursor(Qt::PointingHandCursor);
    imgPatent->setObjectName("imgPatent");
    imgPatent->setGeometry(32, 548, 16, 16);
    imgPatent->setPixmap(PatentPicture());
    imgPatent->setCursor(Qt::PointingHandCursor);
    auto show = [&owner, &patent] {
        patent.PlaceAt(owner);
        patent.Run();
    };
    lblPatent->OnClick = show;
    imgPatent->OnClick = show;
}

// ---------------------------------------------------------------------------------------------------------

ZPromptForm::ZPromptForm(const char* className, const XPromptLayout& layout, TfrmPatent& patent, XModalHost& host)
    : ZVuqForm(className, host, true),
      lblVerboseWarning(new QLabel(this)),
      mmoBottomNotice(new ZNoticeBox(this, QRect(layout.Notice, QSize(417, 78)))),
      lblBuildNotice(new QLabel(this)),
      edSwipe(new ZEntryField(this)),
      FPatentLink(*this, patent)
{
    lblVerboseWarning->setObjectName("lblVerboseWarning");
    lblVerboseWarning->setGeometry(layout.Warning);
    lblVerboseWarning->setAlignment(Qt::AlignCenter);
    lblVerboseWarning->setFont(PixelFont(16, true));
    lblVerboseWarning->setAutoFillBackground(true);
    QPalette warning = lblVerboseWarning->palette();
    warning.setColor(QPalette::Window, Qt::black);
    warning.setColor(QPalette::WindowText, Qt::red);
    lblVerboseWarning->setPalette(warning);
    lblVerboseWarning->hide();

    mmoBottomNotice->setObjectName("mmoBottomNotice");
    mmoBottomNotice->OnClick = [this] { mmoBottomNoticeClick(); };

    lblBuildNotice->setObjectName("lblBuildNotice");
    lblBuildNotice->move(32, 524);

    edSwipe->setObjectName("edSwipe");
    edSwipe->setGeometry(QRect(layout.Swipe, QSize(0, 21)));
    edSwipe->SetFramed(false);
    edSwipe->SetEditable(true);
    edSwipe->setFocusPolicy(Qt::StrongFocus);
    edSwipe->OnKeyUp = [this](int key) { edSwipeKeyUp(key); };
}

void ZPromptForm::StartRun(const XStringList& activities, std::int32_t serviceBuild, std::int32_t trayBuild,
                           const std::string& serviceIP, const std::string& serviceMAC)
{
    mmoBottomNotice->SetLines(activities);
    if (GetLogLevel() < 4) {
        HideVerboseWarning();
    } else {
        lblVerboseWarning->setText("LOG LEVEL IS VERBOSE");
        lblVerboseWarning->show();
    }
    lblBuildNotice->setText(QString::fromStdString(
        Format("%s %s service %4.4d  tray %4.4d", serviceIP.c_str(), serviceMAC.c_str(), serviceBuild, trayBuild)));
    lblBuildNotice->adjustSize();
    edSwipe->Clear();
}

void ZPromptForm::HideVerboseWarning()
{
    lblVerboseWarning->clear();
    lblVerboseWarning->hide();
}

void ZPromptForm::showEvent(QShowEvent* event)
{
    ZVuqForm::showEvent(event);
    CenterForPrompt();
    BringToFront();
    edSwipe->setFocus();
    FormShow();
}

void ZPromptForm::edSwipeKeyUp(int virtualKey)
{
    if (virtualKey == vkReturn)
        done(frOK);
    else if (virtualKey == vkEscape)
        done(frCancel);
}

void ZPromptForm::mmoBottomNoticeClick() { edSwipe->setFocus(); }
