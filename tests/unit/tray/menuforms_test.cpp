// The clerk-management, active-menu and message forms on the offscreen platform, with the lists the
// service sends; the message form's count-down on a fake clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QLabel>

#include "support/tray/FormSteps.h"
#include "support/tray/ScriptedModalHost.h"
#include "platform/Clock.h"
#include "tray/PromptForms.h"

namespace {

// The lists of the manager menu (PIN required) and of the active menu, as the service sends them.
const XStringList kManagerButtons = {"btn11=", "btn12=", "btn13=", "btn14=",       "btn15=Add Clerk",
                                     "btn21=", "btn22=", "btn23=", "btn24=Cancel", "btn25=Change PIN",
                                     "btn31=", "btn32=", "btn33=", "btn344=",      "btn35=Delete Clerk",
                                     "btn41=", "btn42=", "btn43=", "btn45="};
const XStringList kActiveButtons = {
    "btn11=", "btn12=", "btn13=", "btn14=",  "btn15=POS Logon",    "btn21=", "btn22=", "btn23=", "btn24=Cancel",
    "btn31=", "btn32=", "btn33=", "btn344=", "btn35=Manual Entry", "btn41=", "btn42=", "btn43=", "btn45="};

class MenuForms : public ::testing::Test {
protected:
    void SetUp() override { forms = std::make_unique<ZPromptForms>(&host); }
    void TearDown() override
    {
        forms.reset();
        EXPECT_FALSE(host.Stalled()) << "a form stayed open: the script ended too early";
        EXPECT_EQ(host.StepsLeft(), 0u);
    }
    std::string Run(int type)
    {
        XFormBuild build{7, 1000, "10.0.0.5", "02-00-00-00-00-01"};
        return forms->RunForm(type, lists, build);
    }
    static ZScriptedHost::Step ExpectOpen(bool open)
    {
        return [open](QDialog& form) { EXPECT_EQ(form.isVisible(), open); };
    }
    static std::string HeaderText(QDialog& form)
    {
        return static_cast<QLabel*>(FindWidget(form, "lblHeader"))->text().toStdString();
    }

    ZScriptedHost host;
    std::unique_ptr<ZPromptForms> forms;
    XFormLists lists;
};

void ExpectMenuLayout(QDialog& form)
{
    ExpectPlaces(form, {
                           {"imgHeader", QRect(0, 0, 480, 80)},
                           {"lblHeader", QRect(32, 96, 313, 30)},
                           {"btn15", QRect(56, 164, 249, 65)},
                           {"btn25", QRect(56, 236, 249, 65)},
                           {"btn35", QRect(56, 308, 249, 65)},
                           {"btn24", QRect(352, 308, 97, 65)},
                           {"lblVerboseWarning", QRect(8, 8, 465, 20)},
                           {"mmoBottomNotice", QRect(32, 426, 417, 78)},
                           {"edSwipe", QRect(8, 498, 0, 21)},
                       });
    EXPECT_EQ(form.size(), QSize(480, 592));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(FindWidget(form, "lblBuildNotice")->pos(), QPoint(32, 524));
    EXPECT_EQ(FindWidget(form, "lblHeader")->font().pixelSize(), 21);
    EXPECT_TRUE(FindWidget(form, "lblHeader")->font().bold());
    EXPECT_TRUE(static_cast<QLabel*>(FindWidget(form, "lblHeader"))->alignment().testFlag(Qt::AlignHCenter));
    EXPECT_EQ(FindWidget(form, "btn15")->font().pixelSize(), 24);
}

}  // namespace

TEST_F(MenuForms, Layouts)
{
    {
        SCOPED_TRACE("TfrmManage");
        ExpectMenuLayout(forms->Manage);
    }
    {
        SCOPED_TRACE("TfrmActiveMenu");
        ExpectMenuLayout(forms->ActiveMenu);
    }
    TfrmMessage& message = forms->Message;
    ExpectPlaces(message, {{"mmoMessage", QRect(4, 88, 464, 193)},
                           {"btn24", QRect(288, 292, 161, 65)},
                           {"mmoBottomNotice", QRect(32, 426, 417, 78)},
                           {"edSwipe", QRect(8, 498, 0, 21)},
                           {"lblVerboseWarning", QRect(8, 8, 465, 20)}});
    EXPECT_EQ(FindWidget(message, "mmoMessage")->font().pixelSize(), 19);
    EXPECT_EQ(message.MessageTimer().interval(), 1000);
    EXPECT_FALSE(message.MessageTimer().isActive());
}

TEST_F(MenuForms, ButtonsActOnlyOnTheirExactCaptions)
{
    struct Case {
        int Type;
        int Tag;
        const char* Caption;
        const char* Result;  // nullptr: the button does nothing (the menu is then cancelled with Escape)
    } cases[] = {
        {15, 15, "Add Clerk", "ADD"},
        {15, 15, "Add clerk", nullptr},
        {15, 15, "POS Logon", nullptr},
        {15, 25, "Change PIN", "CHANGE"},
        {15, 25, "Change PIN ", nullptr},
        {15, 35, "Delete Clerk", "REMOVE"},
        {15, 35, "Manual Entry", nullptr},
        {15, 24, "Cancel", "CANCEL"},
        {15, 24, "Close", "CANCEL"},
        {23, 15, "POS Logon", "POSLOGON"},
        {23, 15, "Add Clerk", nullptr},
        {23, 25, "Change PIN", nullptr},
        {23, 35, "Manual Entry", "MANUALENTRY"},
        {23, 35, "Delete Clerk", nullptr},
        {23, 24, "Back", "CANCEL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Type) + " btn" + std::to_string(c.Tag) + "=" + c.Caption);
        lists.Buttons = {"btn" + std::to_string(c.Tag) + "=" + c.Caption};
        lists.Fields = {"Option=Select function=1"};
        lists.Responses.clear();
        host.Then(ClickTag(c.Tag));
        if (!c.Result) host.Then(ExpectOpen(true)).Then(Press(Qt::Key_Escape));
        EXPECT_EQ(Run(c.Type), "");
        EXPECT_EQ(lists.Responses, (XStringList{std::string("Result=") + (c.Result ? c.Result : "CANCEL")}));
    }
}

TEST_F(MenuForms, ServiceListsCaptionTheButtons)
{
    struct Case {
        int Type;
        XStringList Buttons;
        bool Enabled15, Enabled25, Enabled35;
    } cases[] = {
        {15, kManagerButtons, true, true, true},
        {15, {"btn15=Add Clerk", "btn24=Cancel", "btn35=Delete Clerk"}, true, false, true},  // no PIN: no btn25
        {15, {"btn15=Add Clerk", "btn24=Cancel", "btn35="}, true, false, false},
        {23, kActiveButtons, true, false, true},
    };
    for (const Case& c : cases) {
        lists.Buttons = c.Buttons;
        lists.Fields = {"Option=Select manager function=1"};
        lists.Controls = {"swipe=Done"};
        lists.Responses.clear();
        host.Then([c](QDialog& form) {
            EXPECT_EQ(FindWidget(form, "btn15")->isEnabled(), c.Enabled15);
            EXPECT_EQ(FindWidget(form, "btn25")->isEnabled(), c.Enabled25);
            EXPECT_EQ(FindWidget(form, "btn35")->isEnabled(), c.Enabled35);
            EXPECT_TRUE(FindWidget(form, "btn24")->isEnabled());
            EXPECT_EQ(HeaderText(form), "Select manager function");
            EXPECT_EQ(form.focusWidget(), FindWidget(form, "edSwipe"));
        });
        if (!c.Enabled35) host.Then(ClickTag(35)).Then(ExpectOpen(true));  // disabled: nothing happens
        host.Then(Press(Qt::Key_Escape));
        Run(c.Type);
        EXPECT_EQ(lists.Responses, (XStringList{"Result=CANCEL"}));
    }
}

TEST_F(MenuForms, EmptyFieldsAnswerOkWithoutShowing)
{
    for (int type : {15, 23}) {
        lists.Buttons = kManagerButtons;
        lists.Fields.clear();
        lists.Responses.clear();
        EXPECT_EQ(Run(type), "");
        EXPECT_EQ(lists.Responses, (XStringList{"Result=OK"}));
    }
    EXPECT_TRUE(host.Shown().empty());
}

TEST_F(MenuForms, EnterAndBackStepThroughTheFieldLines)
{
    lists.Buttons = kManagerButtons;
    lists.Fields = {"One=First line=1", "Two=Second line"};
    host.Then([](QDialog& form) { EXPECT_EQ(HeaderText(form), "First line"); })
        .Then([](QDialog& form) { form.reject(); })  // Back on the first line: the same line
        .Then([](QDialog& form) { EXPECT_EQ(HeaderText(form), "First line"); })
        .Then(Press(Qt::Key_Return))
        .Then([](QDialog& form) { EXPECT_EQ(HeaderText(form), "Second line"); })
        .Then([](QDialog& form) { form.reject(); })
        .Then([](QDialog& form) { EXPECT_EQ(HeaderText(form), "First line"); })
        .Then(Type(";6011000000000004=2512?"))  // a swipe at the menu is only keys
        .Then(Press(Qt::Key_Return))
        .Then(Press(Qt::Key_Enter, Qt::KeypadModifier));
    EXPECT_EQ(Run(15), "");
    EXPECT_EQ(lists.Responses, (XStringList{"Result=OK"}));
    EXPECT_EQ(host.Shown().size(), 5u);
    EXPECT_EQ(forms->Manage.SwipeField().Text(), "");
}

TEST_F(MenuForms, FourthElementStopsTheMenu)
{
    lists.Buttons = kActiveButtons;
    lists.Fields = {"Option=Select function=1=2"};
    EXPECT_EQ(Run(23), "Invalid Element(3) in \"Option=Select function=1=2\"");
    EXPECT_TRUE(lists.Responses.empty());
    EXPECT_TRUE(host.Shown().empty());
}

TEST_F(MenuForms, MessageCountsDownOnItsClock)
{
    plat::ScopedFakeClock clock;
    lists.Buttons = {"btn24=Close"};
    lists.Messages = {"Error=9001", "clerk table full"};
    TfrmMessage& form = forms->Message;
    host.Then([&form, &clock](QDialog& dialog) {
        EXPECT_EQ(dialog.objectName(), "TfrmMessage");
        EXPECT_TRUE(form.MessageTimer().isActive());
        form.MessageTimer().stop();  // this test's clock drives the ticks
        EXPECT_EQ(form.CloseButton().text(), "Close");
        EXPECT_TRUE(form.CloseButton().isEnabled());
        EXPECT_EQ(static_cast<QPlainTextEdit*>(FindWidget(dialog, "mmoMessage"))->toPlainText(),
                  "Error=9001\nclerk table full");
        for (int second = 1; second <= 30; ++second) {
            clock->AdvanceMs(1000);
            form.tmrMessageTimer();
            EXPECT_EQ(form.CloseButton().text().toStdString(), "Close " + std::to_string(30 - second)) << second;
            EXPECT_TRUE(dialog.isVisible());
        }
        clock->AdvanceMs(1);
        form.tmrMessageTimer();
        EXPECT_FALSE(dialog.isVisible());
    });
    Run(20);
    EXPECT_EQ(lists.Responses, (XStringList{"Result=CANCEL"}));
    EXPECT_FALSE(form.MessageTimer().isActive());
}

TEST_F(MenuForms, MessageAlwaysAnswersCancel)
{
    struct Case {
        const char* What;
        ZScriptedHost::Step Close;
    } cases[] = {
        {"button", ClickTag(24)},
        {"Enter", Press(Qt::Key_Return)},
        {"Escape", Press(Qt::Key_Escape)},
        {"window closed", [](QDialog& form) { form.reject(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        lists.Buttons = {"btn24=OK"};
        lists.Messages = {"Timeout", "no response from the KWB for CLERK COMMAND"};
        lists.Responses.clear();
        host.Then(c.Close);
        Run(20);
        EXPECT_EQ(lists.Responses, (XStringList{"Result=CANCEL"}));
        EXPECT_FALSE(forms->Message.MessageTimer().isActive());
    }
}

TEST_F(MenuForms, MessageWithoutCaptionHasNoButton)
{
    lists.Buttons = {};
    lists.Messages = {"message"};
    host.Then([](QDialog& form) { EXPECT_FALSE(FindWidget(form, "btn24")->isEnabled()); })
        .Then(ClickTag(24))
        .Then(ExpectOpen(true))
        .Then(Press(Qt::Key_Escape));
    Run(20);
    EXPECT_EQ(lists.Responses, (XStringList{"Result=CANCEL"}));
}

TEST_F(MenuForms, UnknownTypeHasNoForm)
{
    EXPECT_EQ(Run(25), "No form for message type 25");
    EXPECT_TRUE(host.Shown().empty());
}
