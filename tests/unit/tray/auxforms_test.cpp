// The on-screen keyboard and the notice page on the offscreen platform, driven through their widgets.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QLabel>

#include "support/tray/FormSteps.h"
#include "support/tray/ScriptedModalHost.h"
#include "tray/KeyboardForm.h"
#include "tray/PatentForm.h"

namespace {

class AuxForms : public ::testing::Test {
protected:
    void SetUp() override
    {
        patent = std::make_unique<TfrmPatent>(host);
        keyboard = std::make_unique<TfrmKeyboard>(*patent, host);
    }
    void TearDown() override
    {
        EXPECT_FALSE(host.Stalled()) << "a form stayed open: the script ended too early";
        EXPECT_EQ(host.StepsLeft(), 0u);
    }
    ZScriptedHost::Step ExpectEntry(const std::string& text)
    {
        return [this, text](QDialog&) { EXPECT_EQ(keyboard->Entry().Text(), text); };
    }

    ZScriptedHost host;
    std::unique_ptr<TfrmPatent> patent;
    std::unique_ptr<TfrmKeyboard> keyboard;
};

}  // namespace

TEST_F(AuxForms, KeyboardLayout)
{
    EXPECT_EQ(keyboard->size(), QSize(480, 592));
    EXPECT_EQ(TfrmKeyboard::kOuterWidth - 2 * 8, 480);  // inside a standard frame
    EXPECT_EQ(TfrmKeyboard::kOuterHeight - 30 - 8, 592);
    EXPECT_EQ(keyboard->windowTitle(), QString::fromUtf8("Vuq\u00AE by Tarvix"));
    ExpectPlaces(*keyboard, {{"imgHeader", QRect(0, 0, 480, 80)},
                             {"lblHeader", QRect(32, 80, 313, 30)},
                             {"edInput", QRect(32, 110, 313, 33)}});
    const char* rows[] = {"ABCDE", "FGHIJ", "KLMNO", "PQRST", "UVWXY", "Z", "12345", "67890"};
    const int ys[] = {146, 194, 242, 290, 338, 386, 434, 482};
    const int xs[] = {32, 96, 158, 222, 286};
    for (int r = 0; r < 8; ++r)
        for (int i = 0; rows[r][i]; ++i) {
            std::string name = std::string("btn") + rows[r][i];
            ExpectPlaces(*keyboard, {{name.c_str(), QRect(xs[i], ys[r], 58, 45)}});
            EXPECT_EQ(FindWidget(*keyboard, name)->font().pixelSize(), 16);
            EXPECT_TRUE(FindWidget(*keyboard, name)->font().bold());
        }
    struct Side {
        const char* Name;
        const char* Caption;
        int Y;
    } sides[] = {{"btnBackspace", "Backspace", 146},
                 {"btnNumeric", "10 Key", 290},
                 {"btnCancel", "Cancel", 386},
                 {"btnEnter", "Enter", 482}};
    for (const Side& s : sides) {
        ExpectPlaces(*keyboard, {{s.Name, QRect(352, s.Y, 113, 45)}});
        EXPECT_EQ(static_cast<QPushButton*>(FindWidget(*keyboard, s.Name))->text(), s.Caption);
    }
    EXPECT_EQ(FindWidget(*keyboard, "lblHeader")->font().pixelSize(), 21);
    EXPECT_TRUE(FindWidget(*keyboard, "lblHeader")->font().bold());
    EXPECT_EQ(FindWidget(*keyboard, "edInput")->font().pixelSize(), 21);
    EXPECT_NE(FindWidget(*keyboard, "lblPatent"), nullptr);
    EXPECT_NE(FindWidget(*keyboard, "imgPatent"), nullptr);
}

TEST_F(AuxForms, KeyboardLimitFromButtonsAndKeys)
{
    // MaxLen -6: masked with the given character, at most 6 characters whichever way they come.
    host.Then([this](QDialog& form) {
            EXPECT_EQ(form.focusWidget(), &keyboard->Entry());
            EXPECT_EQ(keyboard->Entry().PasswordChar(), '#');
        })
        .Then(Click("btnA"))
        .Then(Click("btn1"))
        .Then(Type("bcdef"))
        .Then(ExpectEntry("A1bcde"))
        .Then(Click("btnZ"))
        .Then(ExpectEntry("A1bcde"))
        .Then(Click("btnBackspace"))
        .Then(Click("btnZ"))
        .Then(Press(Qt::Key_Backspace))
        .Then(Type("9"))
        .Then(ExpectEntry("A1bcd9"))
        .Then(Click("btnEnter"));
    EXPECT_EQ(keyboard->Run("Enter Name", "", -6, '#'), frOK);
    EXPECT_EQ(keyboard->Text(), "A1bcd9");
    EXPECT_EQ(static_cast<QLabel*>(FindWidget(*keyboard, "lblHeader"))->text(), "Enter Name");
}

TEST_F(AuxForms, KeyboardWithoutLimit)
{
    const std::string many(40, 'Q');
    host.Then(Type(many)).Then(Click("btnW")).Then(Press(Qt::Key_Return));
    EXPECT_EQ(keyboard->Run("Anything", "", 0, 0), frOK);
    EXPECT_EQ(keyboard->Text(), many + "W");
}

TEST_F(AuxForms, KeyboardResults)
{
    struct Case {
        const char* What;
        ZScriptedHost::Step Close;
        int Result;
        const char* Text;
    } cases[] = {
        {"Enter button", Click("btnEnter"), frOK, "START1"},
        {"Enter key", Press(Qt::Key_Enter, Qt::KeypadModifier), frOK, "START1"},
        {"10 Key", Click("btnNumeric"), frBack, ""},
        {"Cancel", Click("btnCancel"), frCancel, ""},
        {"Escape", Press(Qt::Key_Escape), frCancel, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        host.Then(Click("btn1")).Then(c.Close);
        EXPECT_EQ(keyboard->Run("Caption", "START", 10, 0), c.Result);
        EXPECT_EQ(keyboard->Text(), c.Text);
        EXPECT_EQ(keyboard->Entry().Text(), c.Result == frOK ? "START1" : "");
        keyboard->WipeText();
        EXPECT_EQ(keyboard->Text(), "");
        EXPECT_EQ(keyboard->Entry().Text(), "");
    }
}

TEST_F(AuxForms, KeyboardOpensTheNoticeAtItsPosition)
{
    keyboard->move(40, 30);
    host.Then(Click("imgPatent"))
        .Then([this](QDialog& form) {
            EXPECT_EQ(form.objectName(), "TfrmPatent");
            EXPECT_EQ(form.pos(), keyboard->pos());
        })
        .Then(Click("imgBack"))
        .Then(Click("btnCancel"));
    EXPECT_EQ(keyboard->Run("Caption", "", 4, 0), frCancel);
    EXPECT_EQ(host.Shown(), (std::vector<std::string>{"TfrmKeyboard", "TfrmPatent"}));
}

TEST_F(AuxForms, NoticeLayout)
{
    EXPECT_EQ(patent->size(), QSize(480, 592));
    EXPECT_TRUE(patent->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(FindWidget(*patent, "lblPatent")->pos(), QPoint(24, 88));
    EXPECT_EQ(static_cast<QLabel*>(FindWidget(*patent, "lblPatent"))->text(), "Patent Protected Technologies");
    EXPECT_EQ(FindWidget(*patent, "lblPatent")->font().pixelSize(), 24);
    EXPECT_TRUE(FindWidget(*patent, "lblPatent")->font().bold());
    ExpectPlaces(*patent, {{"mmoNotice", QRect(24, 128, 417, 129)}, {"imgHeader", QRect(0, 0, 480, 80)}});
    EXPECT_EQ(FindWidget(*patent, "mmoNotice")->font().pixelSize(), 15);
    EXPECT_EQ(FindWidget(*patent, "lblBack")->pos(), QPoint(40, 548));
    EXPECT_EQ(static_cast<QLabel*>(FindWidget(*patent, "lblBack"))->text(), "back");
    EXPECT_EQ(FindWidget(*patent, "lblBack")->font().pixelSize(), 17);
    EXPECT_EQ(FindWidget(*patent, "imgBack")->pos(), QPoint(24, 550));
}

TEST_F(AuxForms, NoticeCloses)
{
    struct Case {
        const char* What;
        ZScriptedHost::Step Close;
        int Result;
    } cases[] = {
        {"back", Click("lblBack"), frOK},
        {"arrow", Click("imgBack"), frOK},
        {"Enter", Press(Qt::Key_Return), frOK},
        {"Escape", Press(Qt::Key_Escape), frCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        host.Then(c.Close);
        EXPECT_EQ(patent->Run(), c.Result);
    }
}
