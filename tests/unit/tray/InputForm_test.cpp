// The input form on the offscreen platform, driven through its real widgets: keys typed into the swipe
// field as an operator or a keyboard-wedge reader types them, clicks on the keypad, track data from the
// service; checked by what the form adds to Responses and what it shows at each prompt.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "support/tray/FormSteps.h"
#include "support/tray/ScriptedModalHost.h"
#include "core/GlobalFlags.h"
#include "support/CardPrompt.h"
#include "support/FreedBlocks.h"
#include "support/LogCapture.h"
#include "tray/PromptForms.h"

namespace {

const std::string kPan = "4111111111111111";
const std::string kTrack2 = ";4111111111111111=2512101?";

// The keypads the service sends (calculator layout): the card prompt's and the clerk prompt's.
const XStringList kKeypadCard = {"btn11=7",  "btn12=8", "btn13=9",      "btn14=Clear", "btn21=4",
                                 "btn22=5",  "btn23=6", "btn24=Cancel", "btn25=",      "btn31=1",
                                 "btn32=2",  "btn33=3", "btn344=Enter", "btn35=",      "btn41=0",
                                 "btn42=00", "btn43=<", "btn45=",       "btn15="};
const XStringList kKeypadPrior = {"btn11=7", "btn12=8",  "btn13=9", "btn14=Clear",  "btn15=",
                                  "btn21=4", "btn22=5",  "btn23=6", "btn24=Cancel", "btn25=",
                                  "btn31=1", "btn32=2",  "btn33=3", "btn344=Enter", "btn35=Alpha",
                                  "btn41=0", "btn42=00", "btn43=<", "btn45=Prior"};
const XStringList kCardFields = {kCardPromptLine, "Expiration=Enter Expiration date (MMYY)=4"};

class InputForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        P2PEActive = false;
        forms = std::make_unique<ZPromptForms>(&host);
        lists.Buttons = kKeypadPrior;
        lists.Controls = {"swipe=Next", "prior=Prior"};
    }
    void TearDown() override
    {
        forms.reset();
        P2PEActive = false;
        EXPECT_FALSE(host.Stalled()) << "a form stayed open: the script ended too early";
        EXPECT_EQ(host.StepsLeft(), 0u) << "the forms closed before the script ended";
    }

    // Runs the INVOKE; the error text of the run is returned.
    std::string Run()
    {
        XFormBuild build{42, 1000, "127.0.0.1", "00-11-22-33-44-55"};
        return forms->RunForm(10, lists, build);
    }
    TfrmInput& Form() { return forms->Input; }
    // A step that checks the shown prompt.
    ZScriptedHost::Step Check(std::function<void(TfrmInput&)> check)
    {
        return [this, check](QDialog&) { check(Form()); };
    }
    int ShownCount(const std::string& name) const
    {
        return static_cast<int>(std::count(host.Shown().begin(), host.Shown().end(), name));
    }

    ZScriptedHost host;
    std::unique_ptr<ZPromptForms> forms;
    XFormLists lists;
};

}  // namespace

TEST_F(InputForm, LayoutAsDesigned)
{
    TfrmInput& form = Form();
    EXPECT_EQ(form.size(), QSize(480, 592));
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Vuq\u00AE by Tarvix"));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    ExpectPlaces(form, {
                           {"imgHeader", QRect(0, 0, 480, 80)},         {"lblHeader", QRect(32, 88, 416, 30)},
                           {"edInput", QRect(32, 118, 313, 33)},        {"pnlStatus", QRect(352, 118, 97, 32)},
                           {"btn11", QRect(32, 156, 64, 64)},           {"btn12", QRect(104, 156, 64, 64)},
                           {"btn13", QRect(176, 156, 64, 64)},          {"btn21", QRect(32, 228, 64, 64)},
                           {"btn22", QRect(104, 228, 64, 64)},          {"btn23", QRect(176, 228, 64, 64)},
                           {"btn31", QRect(32, 300, 64, 64)},           {"btn32", QRect(104, 300, 64, 64)},
                           {"btn33", QRect(176, 300, 64, 64)},          {"btn41", QRect(32, 372, 64, 64)},
                           {"btn42", QRect(104, 372, 64, 64)},          {"btn43", QRect(176, 372, 64, 64)},
                           {"btn14", QRect(248, 156, 97, 65)},          {"btn24", QRect(248, 228, 97, 65)},
                           {"btn344", QRect(248, 300, 96, 137)},        {"btn15", QRect(352, 156, 97, 65)},
                           {"btn25", QRect(352, 228, 97, 65)},          {"btn35", QRect(352, 300, 97, 65)},
                           {"btn45", QRect(352, 372, 97, 65)},          {"mmoBottomNotice", QRect(32, 442, 417, 78)},
                           {"lblVerboseWarning", QRect(0, 8, 480, 20)}, {"edSwipe", QRect(121, 522, 0, 21)},
                           {"imgPatent", QRect(32, 548, 16, 16)},
                       });
    EXPECT_EQ(FindWidget(form, "lblBuildNotice")->pos(), QPoint(32, 524));
    EXPECT_EQ(FindWidget(form, "lblPatent")->pos(), QPoint(56, 550));
    EXPECT_EQ(static_cast<QLabel*>(FindWidget(form, "lblPatent"))->text(),
              "Portions of This Product Are Patent Protected");
    EXPECT_TRUE(FindWidget(form, "lblPatent")->font().bold());
    struct Font {
        const char* Name;
        int Pixels;
        bool Bold;
    } fonts[] = {{"lblHeader", 21, true},
                 {"edInput", 21, false},
                 {"btn11", 24, false},
                 {"btn344", 24, false},
                 {"lblVerboseWarning", 16, true}};
    for (const Font& f : fonts) {
        SCOPED_TRACE(f.Name);
        EXPECT_EQ(FindWidget(form, f.Name)->font().pixelSize(), f.Pixels);
        EXPECT_EQ(FindWidget(form, f.Name)->font().bold(), f.Bold);
    }
    EXPECT_EQ(static_cast<QLabel*>(FindWidget(form, "pnlStatus"))->text(), "Status");
    EXPECT_TRUE(FindWidget(form, "pnlStatus")->font().bold());
    EXPECT_EQ(form.InputField().focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form.InputTimer().interval(), 250);
    EXPECT_TRUE(form.InputTimer().isActive());
}

TEST_F(InputForm, EmptyFieldsAnswerOkWithoutShowing)
{
    lists.Fields = {};
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(lists.Responses, (XStringList{"Result=OK"}));
    EXPECT_TRUE(host.Shown().empty());
}

TEST_F(InputForm, FormShowPlacesFocusesAndCaptions)
{
    lists.Fields = {"ClerkCardNumber=Enter Clerk Card Number=32"};
    lists.Activities = {"clerk 1234 denied", "second line"};
    host.Then([this](QDialog& dialog) {
            TfrmInput& form = Form();
            QRect screen = form.screen()->geometry();
            QSize outer = form.frameGeometry().size();
            EXPECT_EQ(form.pos(), QPoint(screen.left() + (screen.width() - outer.width() - 32) / 2,
                                         screen.top() + (screen.height() - outer.height() - 32) / 2));
            EXPECT_EQ(dialog.focusWidget(), &form.SwipeField());
            EXPECT_EQ(static_cast<QLabel*>(FindWidget(dialog, "lblHeader"))->text(), "Enter Clerk Card Number");
            EXPECT_EQ(static_cast<QLabel*>(FindWidget(dialog, "pnlStatus"))->text(), "Ready!");
            EXPECT_EQ(static_cast<QLabel*>(FindWidget(dialog, "lblBuildNotice"))->text(),
                      "127.0.0.1 00-11-22-33-44-55 service 0042  tray 1000");
            EXPECT_EQ(static_cast<QPlainTextEdit*>(FindWidget(dialog, "mmoBottomNotice"))->toPlainText(),
                      "clerk 1234 denied\nsecond line");
            EXPECT_FALSE(FindWidget(dialog, "lblVerboseWarning")->isVisible());
            // The Buttons lines caption the 18 listed buttons; an empty caption disables its button.
            EXPECT_EQ(form.Button(35)->text(), "Alpha");
            EXPECT_TRUE(form.Button(35)->isEnabled());
            EXPECT_FALSE(form.Button(25)->isEnabled());
            EXPECT_FALSE(form.Button(15)->isEnabled());
            // Button 45 is captioned by the option "prior", and is empty and disabled on the first prompt.
            EXPECT_EQ(form.Button(45)->text(), "");
            EXPECT_FALSE(form.Button(45)->isEnabled());
        })
        .Then(Press(Qt::Key_Escape));
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(lists.Responses, (XStringList{"Result=CANCEL"}));
}

TEST_F(InputForm, VerboseLogShowsTheWarning)
{
    LogCapture log(4);
    lists.Fields = {"PIN=Enter PIN=-4"};
    host.Then([](QDialog& dialog) {
            auto* warning = static_cast<QLabel*>(FindWidget(dialog, "lblVerboseWarning"));
            EXPECT_TRUE(warning->isVisible());
            EXPECT_EQ(warning->text(), "LOG LEVEL IS VERBOSE");
        })
        .Then(Press(Qt::Key_Escape));
    Run();
}

TEST_F(InputForm, TypedCardAndExpiry)
{
    // Typed digits fill the card prompt; after more than 8 characters Enter without a swipe confirms, here
    // and on the later prompts.
    lists.Buttons = kKeypadCard;
    lists.Fields = kCardFields;
    lists.Controls = {"swipe=Done", "prior=Prior", "maskcardinput="};
    host.Then(Check([](TfrmInput& form) { EXPECT_FALSE(form.Button(344)->isEnabled()); }))
        .Then(Type(kPan))
        .Then(Check([](TfrmInput& form) {
            EXPECT_EQ(form.InputField().Text(), kPan);
            EXPECT_TRUE(form.CardNumberComplete());
            EXPECT_TRUE(form.Button(344)->isEnabled());
        }))
        .Then(Press(Qt::Key_Return))
        .Then(Check([](TfrmInput& form) { EXPECT_EQ(form.Entry().FieldName, "Expiration"); }))
        .Then(Type("1225"))
        .Then(Press(Qt::Key_Enter, Qt::KeypadModifier));
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(lists.Responses, (XStringList{"CardNumber=" + kPan, "Expiration=1225", "Result=OK"}));
}

TEST_F(InputForm, EnterWithoutSwipeBeforeAnyCardPromptIsSwallowed)
{
    lists.Fields = {"ClerkCardNumber=Enter Clerk Card Number=32"};
    host.Then(Type("123456789"))
        .Then(Press(Qt::Key_Return))
        .Then([](QDialog& dialog) { EXPECT_TRUE(dialog.isVisible()); })
        .Then(ClickTag(344));
    Run();
    EXPECT_EQ(lists.Responses, (XStringList{"ClerkCardNumber=123456789", "Result=OK"}));
    EXPECT_EQ(ShownCount("TfrmInput"), 1);
}

TEST_F(InputForm, MaskedPinTakesAtMostItsLength)
{
    lists.Fields = {"PIN=Enter PIN=-4"};
    host.Then(Type("12345"))
        .Then(Check([](TfrmInput& form) {
            EXPECT_EQ(form.InputField().PasswordChar(), '*');
            EXPECT_EQ(form.InputField().Text(), "1234");
            EXPECT_EQ(form.Value(), "1234");
        }))
        .Then(ClickTag(344));
    Run();
    EXPECT_EQ(lists.Responses, (XStringList{"PIN=1234", "Result=OK"}));
}

TEST_F(InputForm, MaskedCardNumber)
{
    // Twelve X and the last four; the Enter button from the ninth character on.
    lists.Buttons = kKeypadCard;
    lists.Fields = {kCardFields[0]};
    lists.Controls = {"swipe=Done", "maskcardinput=1"};
    for (std::size_t n = 1; n <= kPan.size(); ++n) {
        host.Then(Type(kPan.substr(n - 1, 1))).Then(Check([n](TfrmInput& form) {
            SCOPED_TRACE(n);
            std::string shown = n < 5 ? kPan.substr(0, n) : std::string(n - 4, 'X') + kPan.substr(n - 4, 4);
            EXPECT_EQ(form.InputField().Text(), shown);
            EXPECT_EQ(form.Value(), kPan.substr(0, n));
            EXPECT_EQ(form.Button(344)->isEnabled(), n > 8);
        }));
    }
    host.Then(Press(Qt::Key_Backspace)).Then(Check([](TfrmInput& form) {
        EXPECT_EQ(form.InputField().Text(), "XXXXXXXXXXX1111");
        EXPECT_EQ(form.Value(), kPan.substr(0, 15));
    }));
    host.Then(ClickTag(344));
    Run();
    EXPECT_EQ(lists.Responses, (XStringList{"CardNumber=" + kPan.substr(0, 15), "Result=OK"}));
}

TEST_F(InputForm, AnswersOnOk)
{
    // What OK adds: a value already there is kept when nothing is typed, a new field gets a line even when
    // empty, and a line without a value is filled rather than followed by a second one.
    struct Case {
        const char* What;
        XStringList Before;
        std::string Keys;
        bool Clear;  // button 14 first
        XStringList After;
    } cases[] = {
        {"kept when nothing typed", {"Zip=12345"}, "", false, {"Zip=12345", "Result=OK"}},
        {"typed over", {"Zip=12345"}, "9", false, {"Zip=123459", "Result=OK"}},
        {"cleared and confirmed", {"Zip=12345"}, "", true, {"Result=OK"}},
        {"new and empty", {}, "", false, {"Zip=", "Result=OK"}},
        {"new", {"Other=1"}, "77", false, {"Other=1", "Zip=77", "Result=OK"}},
        {"empty line filled", {"zip=", "A=1"}, "5", false, {"zip=5", "A=1", "Result=OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        lists.Fields = {"Zip=Enter Postal Code=9"};
        lists.Responses = c.Before;
        if (c.Clear) host.Then(ClickTag(14));
        host.Then(Type(c.Keys)).Then(ClickTag(344));
        EXPECT_EQ(Run(), "");
        EXPECT_EQ(lists.Responses, c.After);
    }
}

TEST_F(InputForm, PriorThenEnterKeepsTheEarlierAnswer)
{
    lists.Fields = {"ClerkCardNumber=Enter Clerk Card Number=32", "PIN=Enter PIN=-4"};
    host.Then(Type("1234"))
        .Then(ClickTag(344))
        .Then(Check([](TfrmInput& form) {
            EXPECT_EQ(form.Button(45)->text(), "Prior");
            EXPECT_TRUE(form.Button(45)->isEnabled());
        }))
        .Then(Type("99"))
        .Then(ClickTag(45))
        .Then(Check([](TfrmInput& form) {
            EXPECT_EQ(form.Entry().FieldName, "ClerkCardNumber");
            EXPECT_EQ(form.InputField().Text(), "1234");
            EXPECT_EQ(form.Value(), "1234");
        }))
        .Then(ClickTag(344))
        .Then(Check([](TfrmInput& form) { EXPECT_EQ(form.InputField().Text(), "99"); }))
        .Then(ClickTag(43))
        .Then(Type("8"))
        .Then(ClickTag(344));
    Run();
    EXPECT_EQ(lists.Responses, (XStringList{"ClerkCardNumber=1234", "PIN=98", "Result=OK"}));
}

TEST_F(InputForm, PriorBackToACompleteCardNumberCanBeConfirmedAtOnce)
{
    lists.Buttons = kKeypadPrior;
    lists.Fields = kCardFields;
    host.Then(Type(kPan))
        .Then(Press(Qt::Key_Return))
        .Then(Check([](TfrmInput& form) { EXPECT_EQ(form.Entry().FieldName, "Expiration"); }))
        .Then(ClickTag(45))
        .Then(Check([](TfrmInput& form) {
            EXPECT_EQ(form.Entry().FieldName, "CardNumber");
            EXPECT_EQ(form.InputField().Text(), kPan);
            EXPECT_TRUE(form.CardNumberComplete());
            EXPECT_TRUE(form.Button(344)->isEnabled());
        }))
        .Then(Press(Qt::Key_Return))
        .Then(Check([](TfrmInput& form) { EXPECT_EQ(form.Entry().FieldName, "Expiration"); }))
        .Then(Type("1225"))
        .Then(Press(Qt::Key_Return));
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(lists.Responses, (XStringList{"CardNumber=" + kPan, "Expiration=1225", "Result=OK"}));
    // A kept number too short to be one is not confirmed by Enter.
    lists.Fields = {kCardFields[0]};
    lists.Responses = {"CardNumber=41111"};
    host.Then(Check([](TfrmInput& form) {
            EXPECT_FALSE(form.CardNumberComplete());
            EXPECT_FALSE(form.Button(344)->isEnabled());
        }))
        .Then(Press(Qt::Key_Return))
        .Then([](QDialog& dialog) { EXPECT_TRUE(dialog.isVisible()); })
        .Then(ClickTag(24));
    Run();
}

TEST_F(InputForm, BackOnTheFirstPromptShowsItAgain)
{
    lists.Fields = {"A=First=5", "B=Second=5"};
    host.Then([](QDialog& dialog) { dialog.reject(); })  // closing the window is Back
        .Then(Check([](TfrmInput& form) { EXPECT_EQ(form.Entry().FieldName, "A"); }))
        .Then(ClickTag(24));
    Run();
    EXPECT_EQ(ShownCount("TfrmInput"), 2);
    EXPECT_EQ(lists.Responses, (XStringList{"Result=CANCEL"}));
}

TEST_F(InputForm, SwipeOptions)
{
    struct Case {
        const char* Option;
        XStringList After;
        int Shown;
    } cases[] = {
        // A swipe on the second prompt of three.
        {"swipe=Skip", {"A=", "TrackInfo=" + kTrack2, "Result=OK"}, 2},
        {"swipe=DONE", {"A=", "Result=OK", "TrackInfo=" + kTrack2}, 2},
        {"swipe=next", {"A=", "TrackInfo=" + kTrack2, "Result=CANCEL"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Option);
        int shownBefore = static_cast<int>(host.Shown().size());
        lists.Fields = {"A=First=5", "B=Second=5", "C=Third=5"};
        lists.Controls = {c.Option};
        lists.Responses.clear();
        host.Then(ClickTag(344)).Then(Type("12" + kTrack2)).Then(Press(Qt::Key_Return));
        if (c.Shown == 3) host.Then(Press(Qt::Key_Escape));
        EXPECT_EQ(Run(), "");
        EXPECT_EQ(lists.Responses, c.After);
        EXPECT_EQ(static_cast<int>(host.Shown().size()) - shownBefore, c.Shown);
    }
}

TEST_F(InputForm, SwipeWithoutTheOptionShowsThePromptAgain)
{
    lists.Fields = {"A=First=5"};
    lists.Controls = {"swipe=None"};
    host.Then(Type("%B4111^X^2512?"))
        .Then(Press(Qt::Key_Return))
        .Then(Check([](TfrmInput& form) {
            EXPECT_EQ(form.SwipeField().Text(), "%B4111^X^2512?");
            EXPECT_EQ(form.Value(), "");
        }))
        .Then(Press(Qt::Key_Escape));
    Run();
    EXPECT_EQ(ShownCount("TfrmInput"), 2);
    EXPECT_EQ(lists.Responses, (XStringList{"Result=CANCEL"}));
}

TEST_F(InputForm, KeypadByTag)
{
    struct Case {
        const char* What;
        std::vector<std::string> Buttons;  // captions changed from the clerk keypad
        std::vector<int> Clicks;
        XStringList After;
    } cases[] = {
        {"digits type their captions", {}, {11, 33, 41, 42, 344}, {"F=73000", "Result=OK"}},
        {"14 clears", {}, {11, 12, 14, 21, 344}, {"F=4", "Result=OK"}},
        {"43 removes the last character", {}, {11, 12, 43, 344}, {"F=7", "Result=OK"}},
        {"24 cancels", {}, {11, 24}, {"Result=CANCEL"}},
        {"25 does nothing", {"btn25=Extra"}, {25, 11, 344}, {"F=7", "Result=OK"}},
        {"15 Manage", {"btn15=Manage"}, {15}, {"Result=MANAGE"}},
        {"15 captioned otherwise does nothing", {"btn15=manage"}, {15, 344}, {"F=", "Result=OK"}},
        {"a typed caption of any text", {"btn12=A"}, {12, 12, 344}, {"F=AA", "Result=OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        lists.Buttons = kKeypadPrior;
        for (const std::string& line : c.Buttons)
            SetListValue(lists.Buttons, line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
        lists.Fields = {"F=Field=10"};
        lists.Responses.clear();
        for (int tag : c.Clicks) host.Then(ClickTag(tag));
        EXPECT_EQ(Run(), "");
        EXPECT_EQ(lists.Responses, c.After);
    }
}

TEST_F(InputForm, KeysInTheSwipeField)
{
    struct Key {
        Qt::Key Code;
        Qt::KeyboardModifiers Modifiers;
    };
    struct Case {
        const char* What;
        std::string Point;  // button 42's caption
        std::vector<Key> Keys;
        std::string Value;
    } cases[] = {
        {"digits", "00", {{Qt::Key_1, {}}, {Qt::Key_9, {}}}, "19"},
        {"numeric pad digits", "00", {{Qt::Key_4, Qt::KeypadModifier}, {Qt::Key_0, Qt::KeypadModifier}}, "40"},
        {"backspace", "00", {{Qt::Key_1, {}}, {Qt::Key_2, {}}, {Qt::Key_Backspace, {}}}, "1"},
        {"delete", "00", {{Qt::Key_1, {}}, {Qt::Key_2, {}}, {Qt::Key_Delete, {}}}, "1"},
        {"clear", "00", {{Qt::Key_1, {}}, {Qt::Key_Clear, {}}, {Qt::Key_3, {}}}, "3"},
        {"full stop without a point button", "00", {{Qt::Key_1, {}}, {Qt::Key_Period, {}}}, "1"},
        {"full stop", ".", {{Qt::Key_1, {}}, {Qt::Key_Period, {}}, {Qt::Key_5, {}}}, "1.5"},
        {"numeric pad point", ".", {{Qt::Key_Period, Qt::KeypadModifier}}, "."},
        {"other keys are swallowed", "00", {{Qt::Key_A, {}}, {Qt::Key_Semicolon, {}}, {Qt::Key_F1, {}}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        lists.Buttons = kKeypadPrior;
        SetListValue(lists.Buttons, "btn42", c.Point);
        lists.Fields = {"F=Field=10"};
        lists.Responses.clear();
        for (const Key& k : c.Keys) host.Then(Press(k.Code, k.Modifiers));
        host.Then(Check([value = c.Value](TfrmInput& form) {
            EXPECT_EQ(form.Value(), value);
            EXPECT_EQ(form.InputField().Text(), value);
        }));
        host.Then(Press(Qt::Key_Escape));
        Run();
        EXPECT_EQ(lists.Responses.back(), "Result=CANCEL");
    }
}

TEST_F(InputForm, EncryptingReaderMode)
{
    // Digits typed for an expiry prompt and Enter give the prompt its value.
    P2PEActive = true;
    lists.Fields = {"Expiration=Enter Expiration date (MMYY)=4"};
    host.Then(Type("1225")).Then(Press(Qt::Key_Return));
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(lists.Responses, (XStringList{"Expiration=1225", "Result=OK"}));

    // On the card prompt the keypad and the entry are disabled: only a swipe goes on, taken whole.
    LogCapture log(4);
    lists.Buttons = kKeypadCard;
    lists.Fields = {"CardNumber=Swipe Card - MCE Disabled For P2PE=32"};
    lists.Controls = {"swipe=Done"};
    lists.Responses.clear();
    const std::string block = "02A3008000C0FFEE03";
    host.Then(Check([](TfrmInput& form) {
            for (int tag : {11, 12, 13, 21, 22, 23, 31, 32, 33, 41, 42, 43, 344})
                EXPECT_FALSE(form.Button(tag)->isEnabled()) << tag;
            EXPECT_TRUE(form.Button(24)->isEnabled());
            EXPECT_FALSE(form.InputField().isEnabled());
            EXPECT_FALSE(FindWidget(form, "lblVerboseWarning")->isVisible());
        }))
        .Then(Type("12"))
        .Then(Check([](TfrmInput& form) { EXPECT_EQ(form.InputField().Text(), ""); }))
        .Then(ClickTag(11))
        .Then(Type(block))
        .Then(Press(Qt::Key_Return));
    EXPECT_EQ(Run(), "");
    // The whole of what was typed: the stray digits too.
    EXPECT_EQ(lists.Responses, (XStringList{"Result=OK", "TrackInfo=12" + block}));
}

TEST_F(InputForm, ReaderBlockOutsideEncryptingMode)
{
    lists.Fields = {kCardPromptLine};
    lists.Controls = {"swipe=Done"};
    const std::string block = "02A30080ABCDEF0003";
    host.Then(Type(block)).Then(Press(Qt::Key_Return));
    Run();
    EXPECT_EQ(lists.Responses, (XStringList{"Result=OK", "TrackInfo=" + block}));
}

TEST_F(InputForm, AfterManageTheNextSequenceStartsEmpty)
{
    lists.Buttons = kKeypadCard;
    SetListValue(lists.Buttons, "btn15", "Manage");
    lists.Fields = kCardFields;
    lists.Controls = {"swipe=Done", "prior=Prior"};
    host.Then(Type("4111")).Then(ClickTag(15));
    Run();
    EXPECT_EQ(lists.Responses, (XStringList{"Result=MANAGE"}));

    lists.Responses.clear();
    host.Then(Check([](TfrmInput& form) {
            EXPECT_EQ(form.InputField().Text(), "");
            EXPECT_EQ(form.Value(), "");
        }))
        .Then(ClickTag(24));
    Run();
    EXPECT_EQ(lists.Responses, (XStringList{"Result=CANCEL"}));
}

TEST_F(InputForm, TrackDataFromTheService)
{
    // Taken as a swipe from its sentinel on, with line breaks stripped; data without a sentinel is none.
    lists.Fields = {"ClerkCardNumber=Swipe Clerk Card=32", "PIN=Enter PIN=-4"};
    lists.Controls = {"swipe=Next"};
    host.Then([this](QDialog& dialog) {
            forms->TakeSwipe("no sentinel");
            EXPECT_TRUE(dialog.isVisible());
            forms->TakeSwipe("junk;6011000000000004=2512\r\n?");
        })
        .Then(Press(Qt::Key_Escape));
    Run();
    EXPECT_EQ(lists.Responses, (XStringList{"TrackInfo=;6011000000000004=2512?", "Result=CANCEL"}));
}

TEST_F(InputForm, ParkedTrackIsTakenByTheFirstPrompt)
{
    lists.Fields = kCardFields;
    lists.Controls = {"swipe=Done"};
    forms->ParkSwipe(";5555555555554444=2512?");
    forms->ParkSwipe(kTrack2);  // a later one replaces an earlier one
    Run();                      // no step: the form's timer takes the parked swipe
    EXPECT_EQ(lists.Responses, (XStringList{"Result=OK", "TrackInfo=" + kTrack2}));
    EXPECT_FALSE(Form().HasParkedSwipe());
}

TEST_F(InputForm, ParkedTrackLivesOnlyForItsSequence)
{
    lists.Fields = {"A=First=5"};
    forms->ParkSwipe(kTrack2);
    Form().InputTimer().stop();  // the sequence ends before the timer takes it
    host.Then(Press(Qt::Key_Escape));
    Run();
    Form().InputTimer().start();
    EXPECT_EQ(lists.Responses, (XStringList{"Result=CANCEL"}));
    EXPECT_FALSE(Form().HasParkedSwipe());

    forms->ParkSwipe(kTrack2);
    forms->DropParkedSwipe();
    EXPECT_FALSE(Form().HasParkedSwipe());
    lists.Controls = {"swipe=Done"};
    lists.Responses.clear();
    host.Then([](QDialog& dialog) {
            QTest::qWait(600);
            EXPECT_TRUE(dialog.isVisible());
        })
        .Then(Press(Qt::Key_Escape));
    Run();
    EXPECT_EQ(lists.Responses, (XStringList{"Result=CANCEL"}));
}

TEST_F(InputForm, FourthElementStopsTheSequence)
{
    lists.Fields = {"A=First=5", "B=Second=5=extra"};
    host.Then(Type("1")).Then(ClickTag(344));
    EXPECT_EQ(Run(), "Invalid Element(3) in \"B=Second=5=extra\"");
    EXPECT_EQ(lists.Responses, (XStringList{"A=1"}));
    EXPECT_EQ(ShownCount("TfrmInput"), 1);
}

TEST_F(InputForm, KeyboardOfButton35)
{
    struct Case {
        const char* What;
        std::vector<ZScriptedHost::Step> KeyboardSteps;
        XStringList After;
    } cases[] = {
        {"Enter", {Click("btnA"), Click("btnB"), Click("btn7"), Click("btnEnter")}, {"House=12AB7", "Result=OK"}},
        {"typed keys and Enter", {Type("CD"), Press(Qt::Key_Return)}, {"House=12CD", "Result=OK"}},
        {"Escape cancels the sequence", {Type("X"), Press(Qt::Key_Escape)}, {"Result=CANCEL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        lists.Fields = {"House=Enter Street Number=7"};
        lists.Responses.clear();
        host.Then(Type("12")).Then(ClickTag(35));
        host.Then([this](QDialog& dialog) {
            EXPECT_EQ(dialog.objectName(), "TfrmKeyboard");
            EXPECT_EQ(dialog.pos(), Form().pos());
            EXPECT_EQ(forms->Keyboard.Entry().Text(), "12");
            EXPECT_EQ(static_cast<QLabel*>(FindWidget(dialog, "lblHeader"))->text(), "Enter Street Number");
        });
        for (const auto& step : c.KeyboardSteps) host.Then(step);
        EXPECT_EQ(Run(), "");
        EXPECT_EQ(lists.Responses, c.After);
        EXPECT_EQ(forms->Keyboard.Text(), "");
        EXPECT_EQ(forms->Keyboard.Entry().Text(), "");
    }
}

TEST_F(InputForm, KeyboardTenKeyGoesBackToTheKeypad)
{
    lists.Fields = {"House=Enter Street Number=7"};
    host.Then(Type("12"))
        .Then(ClickTag(35))
        .Then(Type("ZZ"))
        .Then(Click("btnNumeric"))
        .Then(Check([](TfrmInput& form) {
            EXPECT_TRUE(form.isVisible());
            EXPECT_EQ(form.InputField().Text(), "12");
            EXPECT_EQ(form.Value(), "12");
        }))
        .Then(ClickTag(344));
    Run();
    EXPECT_EQ(lists.Responses, (XStringList{"House=12", "Result=OK"}));
}

TEST_F(InputForm, NoticeLinkOpensTheNoticeAtTheFormsPosition)
{
    lists.Fields = {"A=First=5"};
    host.Then(Click("lblPatent"))
        .Then([this](QDialog& dialog) {
            EXPECT_EQ(dialog.objectName(), "TfrmPatent");
            EXPECT_EQ(dialog.pos(), Form().pos());
        })
        .Then(Click("lblBack"))
        .Then(Click("imgPatent"))
        .Then(Press(Qt::Key_Escape))   // closes the notice
        .Then(Press(Qt::Key_Escape));  // cancels the prompt
    Run();
    EXPECT_EQ(host.Shown(), (std::vector<std::string>{"TfrmInput", "TfrmPatent", "TfrmPatent"}));
    EXPECT_EQ(lists.Responses, (XStringList{"Result=CANCEL"}));
}

TEST_F(InputForm, CardDataIsWipedWhenTheSequenceEnds)
{
    lists.Buttons = kKeypadCard;
    lists.Fields = kCardFields;
    lists.Controls = {"swipe=Next", "prior=Prior", "maskcardinput=1"};
    // Made before the watch, and typed by reference: the test's own copies are not the form's.
    const std::string swipe = "12" + kTrack2;
    const XStringList expected = {"CardNumber=" + kPan, "TrackInfo=" + kTrack2, "Result=OK"};
    host.Then([](QDialog& form) { TypeKeys(form, kPan); })
        .Then(ClickTag(344))
        .Then(ClickTag(45))  // back to the card number, which the entry and the value start from
        .Then(Type("0"))
        .Then(ClickTag(43))
        .Then(ClickTag(344))
        .Then([&swipe](QDialog& form) { TypeKeys(form, swipe); })
        .Then(Press(Qt::Key_Return));
    XFreedBlockWatch watch(kPan);
    Run();
    EXPECT_EQ(lists.Responses, expected);
    TfrmInput& form = Form();
    EXPECT_EQ(form.Value(), "");
    EXPECT_EQ(form.InputField().Text(), "");
    EXPECT_EQ(form.SwipeField().Text(), "");
    WipeList(lists.Responses);
    EXPECT_EQ(watch.Unwiped(), 0);
}
