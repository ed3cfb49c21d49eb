// The operator's prompts with the real programs: the service vuq, the tray vuqtray and the gateway emulator
// vuq-gateway as processes in a network namespace of the test's own, on an Xvfb display with a notification
// area host. A POS window asks for a transaction through the invoke client; the tray shows its input form over
// the frozen screen, and the test answers it as the operator does, with X key events (a keyboard-wedge
// reader's swipe, typed digits) and clicks on the form's buttons. What the gateway received is read from the
// emulator's output, which shows an account number by its first six and last four digits and every other part
// by its length; the service's and the tray's logs show the prompt lists and the answers' lengths. Pictures of
// the forms as shown on the display go to the test's output folder.
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "invoke/InvokeClient.h"
#include "platform/Registry.h"
#include "service/controller/MainController.h"
#include "support/CardPrompt.h"
#include "support/Pump.h"
#include "support/SuiteEndToEnd.h"
#include "support/TestWindow.h"
#include "support/XKeyTyper.h"
#include "support/XvfbSession.h"

// Last: Xlib's names would clash with the toolkit's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kFormWidth = 480, kFormHeight = 592;
constexpr int kFormWaitMs = 60000;

// Centres of the form's buttons, from the form's top left corner.
struct XSpot {
    int x, y;
};
constexpr XSpot kEnter{248 + 48, 300 + 68};     // the input form's button 344
constexpr XSpot kManage{352 + 48, 156 + 32};    // the input form's button 15
constexpr XSpot kCancel{248 + 48, 228 + 32};    // the input form's button 24
constexpr XSpot kAddClerk{56 + 124, 164 + 32};  // the clerk-management form's button 15

constexpr unsigned long kPosColour = 0x2E8B57, kPosRepainted = 0xB22222;

// The prompt forms as they come onto the display: each showing of a form maps its window, so the test follows
// the map events of the screen's top-level windows on a connection of its own and takes the next window of the
// forms' size, once it has the input focus.
class FormWatcher {
public:
    FormWatcher() : display_(XOpenDisplay(nullptr))
    {
        if (display_) XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        if (display_) XSync(display_, False);
    }
    ~FormWatcher()
    {
        if (display_) XCloseDisplay(display_);
    }
    FormWatcher(const FormWatcher&) = delete;
    FormWatcher& operator=(const FormWatcher&) = delete;

    bool Ready() const { return display_ != nullptr; }

    // The next form shown, with the focus; 0 when none came in time.
    Window NextForm()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFormWaitMs);
        for (;;) {
            while (XPending(display_)) {
                XEvent e;
                XNextEvent(display_, &e);
                if (e.type == MapNotify && IsForm(e.xmap.window)) return WithFocus(e.xmap.window, deadline);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        }
    }

    // Whether the form's window goes off the screen in time.
    bool Unmapped(Window form)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFormWaitMs);
        for (;;) {
            while (XPending(display_)) {
                XEvent e;
                XNextEvent(display_, &e);
                if ((e.type == UnmapNotify && e.xunmap.window == form) ||
                    (e.type == DestroyNotify && e.xdestroywindow.window == form))
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        }
    }

    // Where a point of the form lies on the screen.
    XSpot OnScreen(Window form, XSpot at)
    {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, form, DefaultRootWindow(display_), at.x, at.y, &x, &y, &child);
        return {x, y};
    }

    // The whole screen as the X server holds it.
    QImage Screen()
    {
        Window root = DefaultRootWindow(display_);
        XWindowAttributes a;
        XGetWindowAttributes(display_, root, &a);
        XImage* shot = XGetImage(display_, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        QImage image(a.width, a.height, QImage::Format_RGB32);
        if (!shot) return QImage();
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) image.setPixel(x, y, 0xFF000000u | XGetPixel(shot, x, y));
        XDestroyImage(shot);
        return image;
    }

private:
    bool IsForm(Window w)
    {
        XWindowAttributes a;
        return XGetWindowAttributes(display_, w, &a) && a.width == kFormWidth && a.height == kFormHeight;
    }
    Window WithFocus(Window w, std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
            if (focus == w) break;
            if (std::chrono::steady_clock::now() > deadline) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The toolkit draws the form and puts its own focus on the swipe field after the window has the focus.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return w;
    }

    Display* display_;
};

class PromptFlows : public SuiteEndToEnd {
protected:
    void SetUp() override
    {
        SuiteEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(forms.Ready());
        ASSERT_TRUE(typer.Ready()) << "the X server has no test extension";
        pos = std::make_unique<TestWindow>(16, 16, 400, 300, kPosColour);
    }

    // The gateway with the given parameters (beside the serial number and the logging settings) and clerks
    // ("number:PIN[:manager]"), stored as the service's gateway; then the tray and the service, which is to
    // have fetched the parameters before the test goes on.
    void StartSuite(const std::string& parameters, const std::vector<std::string>& clerks = {})
    {
        std::vector<std::string> options;
        for (const std::string& clerk : clerks) options.insert(options.end(), {"--clerk", clerk});
        ASSERT_NO_FATAL_FAILURE(
            StartGateway("SERIALNUMBER=4711\nLOGENABLED=1\nLOGLEVEL=3\nLOGDAYS=5\n" + parameters, options));
        plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
        ASSERT_TRUE(registry.WriteString(kVuqRegistryKey, "KWBAddress", "127.0.0.1").Ok());
        ASSERT_TRUE(registry.WriteString(kVuqRegistryKey, "KWBPort", "4444").Ok());
        StartTray();
        StartService();
        ASSERT_TRUE(Heard("request C4 ")) << Output(gateway) << ServiceLog();
    }

    // Whether the gateway's output shows the part (from the given place on) before long.
    bool Heard(const std::string& part, std::size_t from = 0)
    {
        return WaitUntil([&] { return Output(gateway).find(part, from) != std::string::npos; }, kFormWaitMs);
    }

    // The POS window's request, as the invoke library makes it.
    void Invoke()
    {
        ZInvokeClient client;
        ASSERT_EQ(client.InvokeVuq(static_cast<std::int32_t>(pos->Id()), 0, kInvokePort), 0);
    }

    Window NextForm()
    {
        const Window form = forms.NextForm();
        EXPECT_NE(form, 0u) << "no form came\n" << TrayLog();
        return form;
    }
    void Click(Window form, XSpot at)
    {
        const XSpot p = forms.OnScreen(form, at);
        typer.Click(p.x, p.y);
    }
    // The next prompt of the input form: its entry typed as key events, confirmed with its Enter button; with a
    // name, its picture saved before.
    void Answer(const std::string& digits, const std::string& picture = "")
    {
        const Window form = NextForm();
        if (!form) return;
        if (!picture.empty()) Picture(picture);
        typer.Type(digits);
        Click(form, kEnter);
    }
    // The clerk prompt answered with the clerk's number and PIN, which the gateway is to accept (in a request
    // after the given place of its output); then the card prompt that follows.
    Window ValidatedClerk(const std::string& number, const std::string& pin, std::size_t from = 0,
                          const std::string& picture = "")
    {
        Answer(number, picture);
        Answer(pin);
        EXPECT_TRUE(Heard("type 16, clerk of 4 digits, hash 28 bytes, answer 0", from)) << Output(gateway);
        return NextForm();
    }
    // The screen now, saved as name.png in the test's output folder.
    QImage Picture(const std::string& name)
    {
        const QImage screen = forms.Screen();
        const std::string path = TestOutputFolder("promptflows") + "/" + name + ".png";
        EXPECT_TRUE(screen.save(QString::fromStdString(path), "PNG")) << path;
        return screen;
    }

    // Stops the service and the tray, whose logs are then complete, and expects nothing of what the operator
    // entered in a log or in a program's output.
    void StopAndExpectNotLogged(const std::vector<std::string>& entered)
    {
        StopCleanly(service);
        StopCleanly(tray);
        const std::string texts[] = {ServiceLog(), TrayLog(), Output(service), Output(tray), Output(gateway)};
        for (const std::string& e : entered)
            for (const std::string& text : texts) EXPECT_EQ(text.find(e), std::string::npos) << e << " in\n" << text;
    }

    // Where the card prompt's Buttons, Fields and Controls end in the tray's log of the INVOKE it received.
    static std::size_t CardPromptLists(const std::string& trayLog, const std::vector<std::string>& digitRows)
    {
        std::vector<std::string> parts = {"Rx 0010 INVOKE"};
        for (const std::string& line : digitRows) parts.push_back("= " + line);
        parts.insert(parts.end(), {"= btn344=Enter", "= btn41=0", "= btn42=00",
                                   "= btn45=", "= btn15=", std::string("= ") + kCardPromptLine,
                                   "= Expiration=Enter Expiration date (MMYY)=4", "= swipe=Done"});
        return InOrder(trayLog, parts);
    }

    FormWatcher forms;
    XKeyTyper typer;
    std::unique_ptr<TestWindow> pos;  // the POS window, on the display once the test has one
};

// The keypad's digit rows: 1 2 3 on top in the phone layout, 7 8 9 in the calculator layout.
const std::vector<std::string> kPhoneRows = {"btn11=1", "btn12=2", "btn13=3", "btn21=4", "btn22=5",
                                             "btn23=6", "btn31=7", "btn32=8", "btn33=9"};
const std::vector<std::string> kCalculatorRows = {"btn11=7", "btn12=8", "btn13=9", "btn21=4", "btn22=5",
                                                  "btn23=6", "btn31=1", "btn32=2", "btn33=3"};

// The parts are found in the log in their order.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& parts)
{
    EXPECT_NE(InOrder(log, parts), std::string::npos) << log;
}

// What the gateway's output shows for a stored card without a security code or address.
std::string StoredCard(char first, std::size_t trackBytes)
{
    return "account 411111******1111, track " + std::string(1, first) + " " + std::to_string(trackBytes) +
           " bytes, blocks agree, cvv2 indicator 0 code 0 bytes, zip 0 bytes, street 0 bytes";
}

TEST_F(PromptFlows, AWedgeSwipeOnTheInputFormOverTheFrozenScreenIsStored)
{
    StartSuite("KEYLAYOUT=P\n");
    Invoke();
    const Window form = NextForm();
    ASSERT_NE(form, 0u);
    // The POS window changes under the frozen screen: the picture still shows it as it was.
    pos->Paint(kPosRepainted);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const QImage screen = Picture("TfrmInput-card-prompt");
    ASSERT_FALSE(screen.isNull());
    EXPECT_EQ(screen.pixel(100, 100) & 0xFFFFFFu, kPosColour);
    const XSpot corner = forms.OnScreen(form, {0, 0});
    EXPECT_EQ(corner.x, (1024 - kFormWidth - 32) / 2);
    EXPECT_EQ(corner.y, (768 - kFormHeight - 32) / 2);

    const std::string track = ";4111111111111111=25121011234567?";
    typer.Type(track);
    typer.Return();
    ASSERT_TRUE(Heard(StoredCard(';', track.size()))) << Output(gateway);
    StopAndExpectNotLogged({"4111111111111111", "1011234567"});
    // The tray showed the lists of the phone layout; the service read a swiped track of that length back.
    EXPECT_NE(CardPromptLists(TrayLog(), kPhoneRows), std::string::npos) << TrayLog();
    ExpectInOrder(ServiceLog(), {"= Result=OK", "= TrackInfo=" + std::string(track.size(), 'X')});
}

TEST_F(PromptFlows, TypedDigitsFillTheCardAndTheExtraPromptsOfTheCalculatorLayout)
{
    StartSuite("CVV2PROMPT=1\nADDRESSPROMPT=1\nZIPCODEPROMPT=1\n");
    Invoke();
    Window form = NextForm();
    ASSERT_NE(form, 0u);
    Picture("TfrmInput-card-number");
    typer.Type("4111111111111111");
    typer.KeypadEnter();
    // After a card number of more than eight digits, Enter confirms each later prompt: the expiry, then the
    // security code, the street number and the postal code of the extra prompts.
    for (const char* entry : {"1225", "123", "4711", "90210"}) {
        form = NextForm();
        ASSERT_NE(form, 0u) << entry;
        typer.Type(entry);
        typer.Return();
    }
    // The keyed card: "M", the number, "=", the expiry as YYMM and "?"; the code, street number and postal code.
    ASSERT_TRUE(Heard("account 411111******1111, track M 23 bytes, blocks agree, cvv2 indicator 1 code 3 bytes, "
                      "zip 5 bytes, street 4 bytes"))
        << Output(gateway);
    StopAndExpectNotLogged({"4111111111111111", "90210"});
    EXPECT_NE(CardPromptLists(TrayLog(), kCalculatorRows), std::string::npos) << TrayLog();
    ExpectInOrder(ServiceLog(),
                  {"= CardNumber=" + std::string(16, 'X'), "= Expiration=XXXX", "= Result=OK",
                   "= CVV2=Enter Card Security Code=-4", "= House=Enter Street Number=7",
                   "= BillingZip=Enter Postal Code=9", "= CVV2=XXX", "= House=XXXX", "= BillingZip=XXXXX"});
}

TEST_F(PromptFlows, TheClerkIsValidatedWithTheGatewayBeforeTheCardPrompt)
{
    StartSuite("KEYLAYOUT=P\nCLERKREQUIRED=1\nCLERKENTRYMODE=5\n", {"1001:1234"});
    Invoke();
    const Window form = ValidatedClerk("1001", "1234", 0, "TfrmInput-clerk-prompt");
    ASSERT_NE(form, 0u);
    const std::size_t validated = Output(gateway).find("request CB ");
    typer.Type(";4111111111111111=2512101?");
    typer.Return();
    ASSERT_TRUE(Heard("request C9 ", validated)) << Output(gateway);
    EXPECT_TRUE(Heard(StoredCard(';', 26), validated)) << Output(gateway);
    StopAndExpectNotLogged({"4111111111111111", "1001", "1234"});
    // The clerk prompt (number and PIN) came before the card prompt.
    ExpectInOrder(TrayLog(), {"Rx 0010 INVOKE", "= ClerkCardNumber=Enter Clerk Card Number=32", "= PIN=Enter PIN=-4",
                              "= swipe=Next", "Rx 0010 INVOKE", std::string("= ") + kCardPromptLine});
}

TEST_F(PromptFlows, AManagerAddsAClerkWhoIsThenValidated)
{
    StartSuite("KEYLAYOUT=P\nCLERKREQUIRED=1\nCLERKENTRYMODE=5\n", {"9001:5678:manager"});
    Invoke();
    // The card prompt of a manager has the Manage button.
    Window form = ValidatedClerk("9001", "5678");
    ASSERT_NE(form, 0u);
    Picture("TfrmInput-card-prompt-of-a-manager");
    Click(form, kManage);
    form = NextForm();
    ASSERT_NE(form, 0u);
    Picture("TfrmManage");
    Click(form, kAddClerk);
    // The new clerk's number, PIN and the PIN again.
    Answer("2002", "TfrmInput-new-clerk");
    Answer("2468");
    Answer("2468");
    ASSERT_TRUE(Heard("type 17, clerk of 4 digits, hash 28 bytes, answer 0")) << Output(gateway);

    // The next transaction's clerk prompt takes the new clerk: the gateway holds the PIN's hash.
    const std::size_t added = Output(gateway).find("type 17");
    Invoke();
    form = ValidatedClerk("2002", "2468", added);
    ASSERT_NE(form, 0u);
    Picture("TfrmInput-card-prompt-of-a-clerk");
    Click(form, kCancel);
    StopAndExpectNotLogged({"9001", "5678", "2002", "2468"});
    ExpectInOrder(ServiceLog(), {"Changing State from WaitManagePrompt to SendGetClerkPrompt",
                                 "Changing State from WaitKwbClerkCommand to DoneTransaction",
                                 "Changing State from WaitKwbClerkValidate to SendCardPrompt"});
    // The manager's card prompt had the Manage button; the manager menu offered the three commands.
    ExpectInOrder(TrayLog(),
                  {"= btn15=Manage", "Rx 0015 ", "= btn15=Add Clerk", "= btn25=Change PIN", "= btn35=Delete Clerk",
                   "= Option=Select manager function=1", "= swipe=Done", "Rx 0010 INVOKE",
                   "= ClerkCardNumber=Enter Clerk Card Number=32", "= PIN=Enter PIN=-4", "= PIN2=Verify PIN=-4"});
}

// The service goes away while its card prompt is open (and a restarted one connects): the tray ends the
// prompt as cancelled instead of holding the new service's HASH REQUEST behind it until the operator
// closes it, and the new session is keyed.
TEST_F(PromptFlows, APromptOfAServiceThatWentAwayEndsAndTheServiceStartedAgainKeysItsSession)
{
    const std::string keyed = "Tray session keyed on port 8089";
    StartSuite("");
    Invoke();
    const Window form = NextForm();
    ASSERT_NE(form, 0u);
    Picture("TfrmInput-before-the-service-ends");
    StopCleanly(service);
    EXPECT_TRUE(forms.Unmapped(form)) << "the prompt stayed open";
    Picture("TfrmInput-ended-with-its-service");
    StartService();
    EXPECT_TRUE(Eventually([&] { return CountOf(ServiceLog(), keyed) == 2; })) << ServiceLog();
    StopCleanly(service);
    StopCleanly(tray);
    EXPECT_NE(InOrder(TrayLog(), {"Rx 0010 INVOKE", "has ended: its prompt ends as cancelled", "Rx 0001 HASH REQUEST",
                                  "Tx 0002 HASH RESPONSE", "Rx 0003 KEY REQUEST", "Tx 0004 KEY RESPONSE"}),
              std::string::npos)
        << TrayLog();
}

}  // namespace
