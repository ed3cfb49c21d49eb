// The prompt forms on a real X display (the test's own Xvfb): each form is shown and a picture of its window
// as the X server holds it is saved in the test's output folder, for a person reviewing a change; and a
// keyboard-wedge reader's swipe and typed digits, sent as X key events (XTest), fill the input form's card
// prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include "support/CardPrompt.h"
#include "support/SkipOrFail.h"
#include "support/XKeyTyper.h"
#include "support/XvfbSession.h"
#include "tray/PromptForms.h"
#include "support/tray/FormSteps.h"
#include "support/tray/ScriptedModalHost.h"

namespace {

const XStringList kKeypadCard = {"btn11=7",  "btn12=8", "btn13=9",      "btn14=Clear", "btn21=4",
                                 "btn22=5",  "btn23=6", "btn24=Cancel", "btn25=",      "btn31=1",
                                 "btn32=2",  "btn33=3", "btn344=Enter", "btn35=",      "btn41=0",
                                 "btn42=00", "btn43=<", "btn45=",       "btn15=Manage"};
const XStringList kCardFields = {kCardPromptLine, "Expiration=Enter Expiration date (MMYY)=4"};

std::string OutputFolder() { return TestOutputFolder("forms"); }

class FormsOnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestDisplay() || !TestDisplay()->Ready())
            VUQ_SKIP_OR_FAIL("needs a display: " + (TestDisplay() ? TestDisplay()->Why() : std::string("none")));
        host.WaitMs = 15000;
        forms = std::make_unique<ZPromptForms>(&host);
    }
    void TearDown() override
    {
        forms.reset();
        EXPECT_FALSE(host.Stalled()) << "a form stayed open: the script ended too early";
    }
    // The lists of the card prompt, with the option "maskcardinput" set to mask.
    void CardPrompt(const std::string& mask)
    {
        lists.Buttons = kKeypadCard;
        lists.Fields = kCardFields;
        lists.Controls = {"swipe=Done", "prior=Prior", "maskcardinput=" + mask};
    }
    std::string Run(int type)
    {
        XFormBuild build{42, 1000, "192.168.7.20", "02-42-AC-11-00-02"};
        return forms->RunForm(type, lists, build);
    }

    ZScriptedHost host;
    std::unique_ptr<ZPromptForms> forms;
    XFormLists lists;
};

// A step that waits for the form's window on the display, saves its picture as name.png and checks it.
ZScriptedHost::Step SavePicture(const std::string& name)
{
    return [name](QDialog& form) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 5000)) << name;
        QTest::qWait(200);  // let the window paint
        QPixmap picture = form.screen()->grabWindow(form.winId());
        ASSERT_FALSE(picture.isNull()) << name;
        EXPECT_EQ(picture.size(), QSize(480, 592)) << name;
        // Not one colour: the form has been drawn.
        QImage image = picture.toImage();
        EXPECT_NE(image.pixel(10, 10), image.pixel(240, 300)) << name;
        const std::string path = OutputFolder() + "/" + name + ".png";
        EXPECT_TRUE(picture.save(QString::fromStdString(path), "PNG")) << path;
        EXPECT_GT(std::filesystem::file_size(path), 1000u) << path;
    };
}

}  // namespace

TEST_F(FormsOnDisplay, PictureOfEveryForm)
{
    CardPrompt("1");
    lists.Activities = {"manager 1001 accepted"};
    host.Then(Type("41111111"))
        .Then(SavePicture("TfrmInput"))
        .Then(Click("lblPatent"))
        .Then(SavePicture("TfrmPatent"))
        .Then(Click("lblBack"))
        .Then(Press(Qt::Key_Escape));
    Run(10);

    lists.Buttons = {"btn35=Alpha", "btn24=Cancel", "btn344=Enter"};
    lists.Fields = {"House=Enter Street Number=7"};
    lists.Responses.clear();
    host.Then(ClickTag(35)).Then(Type("12B")).Then(SavePicture("TfrmKeyboard")).Then(Press(Qt::Key_Escape));
    Run(10);

    lists.Buttons = {"btn15=Add Clerk", "btn24=Cancel", "btn25=Change PIN", "btn35=Delete Clerk"};
    lists.Fields = {"Option=Select manager function=1"};
    lists.Responses.clear();
    host.Then(SavePicture("TfrmManage")).Then(Press(Qt::Key_Escape));
    Run(15);

    lists.Buttons = {"btn15=POS Logon", "btn24=Cancel", "btn35=Manual Entry"};
    lists.Fields = {"Option=Select function=1"};
    lists.Responses.clear();
    host.Then(SavePicture("TfrmActiveMenu")).Then(Press(Qt::Key_Escape));
    Run(23);

    lists.Buttons = {"btn24=Close"};
    lists.Messages = {"Error=9001", "clerk table full"};
    lists.Responses.clear();
    host.Then(SavePicture("TfrmMessage")).Then(ClickTag(24));
    Run(20);
    EXPECT_EQ(lists.Responses, (XStringList{"Result=CANCEL"}));
    for (const char* name : {"TfrmInput", "TfrmPatent", "TfrmKeyboard", "TfrmManage", "TfrmActiveMenu", "TfrmMessage"})
        EXPECT_TRUE(std::filesystem::exists(OutputFolder() + "/" + name + ".png")) << name;
}

TEST_F(FormsOnDisplay, WedgeReaderSwipeThroughTheXServer)
{
    XKeyTyper typer;
    ASSERT_TRUE(typer.Ready()) << "the X server has no test extension";
    CardPrompt("");
    host.Then([&typer](QDialog& form) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 5000));
        typer.Type(";4111111111111111=2512?");
        typer.Return();
    });
    EXPECT_EQ(Run(10), "");
    EXPECT_EQ(lists.Responses, (XStringList{"Result=OK", "TrackInfo=;4111111111111111=2512?"}));
}

TEST_F(FormsOnDisplay, TypedCardThroughTheXServer)
{
    XKeyTyper typer;
    ASSERT_TRUE(typer.Ready()) << "the X server has no test extension";
    CardPrompt("1");
    host.Then([&typer](QDialog& form) {
            ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 5000));
            typer.Type("4111111111111111");
            typer.KeypadEnter();
            // The next step is for the next prompt: wait here until the server's events have closed this one.
            EXPECT_TRUE(QTest::qWaitFor([&form] { return !form.isVisible(); }, 5000));
        })
        .Then([&typer](QDialog& form) {
            ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 5000));
            typer.Type("1225");
            typer.Return();
        });
    EXPECT_EQ(Run(10), "");
    EXPECT_EQ(lists.Responses, (XStringList{"CardNumber=4111111111111111", "Expiration=1225", "Result=OK"}));
}
