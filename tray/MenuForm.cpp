#include "tray/MenuForm.h"

#include "core/SecureWipe.h"

namespace {

QRect MenuButtonGeometry(int tag)
{
    switch (tag) {
    case 15: return QRect(56, 164, 249, 65);
    case 25: return QRect(56, 236, 249, 65);
    case 35: return QRect(56, 308, 249, 65);
    default: return QRect(352, 308, 97, 65);  // 24
    }
}

}  // namespace

ZMenuForm::ZMenuForm(const XMenuProfile& profile, TfrmPatent& patent, XModalHost& host)
    : ZPromptForm(profile.ClassName, kMenuMessageLayout, patent, host), FProfile(profile), lblHeader(new QLabel(this))
{
    lblHeader->setObjectName("lblHeader");
    lblHeader->setGeometry(32, 96, 313, 30);
    lblHeader->setAlignment(Qt::AlignCenter);
    lblHeader->setFont(PixelFont(21, true));
    for (int tag : kButtons) {
        auto* button = new ZSpeedButton(this, tag, MenuButtonGeometry(tag), 24);
        button->setEnabled(false);
        QObject::connect(button, &QPushButton::clicked, this, [this, button] { btnSpeedClick(*button); });
        FButtons[tag] = button;
    }
}

ZSpeedButton* ZMenuForm::Button(int tag) const
{
    auto it = FButtons.find(tag);
    return it == FButtons.end() ? nullptr : it->second;
}

std::string ZMenuForm::Run(const XStringList& Buttons, const XStringList& Fields, const XStringList&,
                           XStringList& Responses, const XStringList& Activities, std::int32_t ServiceBuild,
                           std::int32_t TrayBuild, const std::string& ServiceIP, const std::string& ServiceMAC)
{
    StartRun(Activities, ServiceBuild, TrayBuild, ServiceIP, ServiceMAC);
    for (int tag : kButtons) {
        std::string caption = ListValue(Buttons, "btn" + std::to_string(tag));
        FButtons[tag]->SetCaption(caption);
        FButtons[tag]->setEnabled(!caption.empty());
    }
    std::string error;
    std::size_t i = 0;
    for (;;) {
        if (i >= Fields.size()) {
            AddLine(Responses, "Result=OK");
            break;
        }
        if (!SplitFieldLine(FEntry, Fields[i], error)) break;
        lblHeader->setText(QString::fromStdString(FEntry.Caption));
        int result = ShowModal();
        if (result == frOK) {
            ++i;
        } else if (result == frBack) {
            if (i > 0) --i;
        } else if (result == frCancel) {
            AddLine(Responses, "Result=CANCEL");
            break;
        } else if (auto text = FProfile.ResultTexts.find(result); text != FProfile.ResultTexts.end()) {
            AddLine(Responses, "Result=" + text->second);
            break;
        }
    }
    edSwipe->Clear();  // a card swiped at the menu is not kept
    return error;
}

void ZMenuForm::btnSpeedClick(ZSpeedButton& button)
{
    for (const XMenuAction& action : FProfile.Actions) {
        if (action.Tag != button.Tag()) continue;
        if (!action.Caption || button.Caption() == action.Caption) done(action.Result);
        return;
    }
}
