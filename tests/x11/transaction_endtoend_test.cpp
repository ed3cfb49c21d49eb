// A card transaction from end to end with the real programs: the service vuq, the tray vuqtray and the
// gateway emulator vuq-gateway as processes in a network namespace of the test's own, on an Xvfb display with
// a notification area host. A POS window of the test's own starts the transaction through the real invoke
// library; the test plays the card reader and the operator on the input form through the X test extension.
// The gateway receives one STORE SECURE DATA whose blocks open, under its own keys, to the card; the POS
// window receives the gateway's token as key events, then Return; no other window receives a key; and no
// file of the machine holds the card in clear afterwards. The variants: a second transaction (new
// reference, new blocks), keyed digits, a short token, Cancel, the hot key and a swipe on a serial reader in
// Ready with the foreground window as target, a pass-through card, a POS window gone before its token (told to
// the operator), stale keys
// once and twice, and a silent gateway.
#include <QImage>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Format.h"
#include "core/VuqContract.h"
#include "support/ForeignFlood.h"
#include "support/FormFocus.h"
#include "support/JournalListener.h"
#include "support/KeyWindow.h"
#include "support/Pump.h"
#include "support/SkipOrFail.h"
#include "support/SuiteEndToEnd.h"
#include "support/VectorFile.h"
#include "support/XKeyTyper.h"
#include "support/XvfbSession.h"
#include "platform/EventLog.h"
#include "platform/Registry.h"
#include "service/controller/MainController.h"
#include "tools/readers/D22Simulator.h"

// Last: Xlib's names would clash with the toolkit's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;

const std::string kFS = "\x1C";
const std::string kSwipe = ";4111111111111111=25121010000012345?";
const std::string kKeyedPan = "5454545454545454";
// What the card prompt leaves for a swiped card without further prompts: no security code, no address.
const std::string kNoCvvNoAddress = kFS + "0    " + kFS + "          ";
// A token that crosses the rows of the tray's character table, and the key events it is typed as.
const std::string kToken = "%Tk9=Ab-1.2?";
const std::string kTokenStrokes =
    "+Shift_L +5 -5 -Shift_L +Shift_L +t -t -Shift_L +k -k +9 -9 +equal -equal +Shift_L +a -a -Shift_L +b -b "
    "+minus -minus +1 -1 +period -period +2 -2 +Shift_L +slash -slash -Shift_L +Return -Return";

// The parameters of the gateway: logging at its most detailed level, true tokens, the hot key Ctrl+Shift+K,
// the security code and postal code asked for keyed cards, a serial reader, and a range of pass-through cards.
const std::string kParameters =
    "SERIALNUMBER=4711\nLOGENABLED=1\nLOGLEVEL=4\nLOGDAYS=5\nFAUXMETHOD=1\nHOTKEY=K\nHOTKEYMODIFIER=6\n"
    "CVV2PROMPT=1\nZIPCODEPROMPT=1\nPORT1=COM3,9600,8,N,1,H,,,FUJITSU D22/25\nBINPASSTHRU0001=6011,6011,4,P\n";
// A card of the pass-through range, swiped on the serial reader.
const std::string kPassThrough = ";6011000000000004=2912101?";

// A value of the stores file: hexadecimal, "-" when empty.
std::string Unhex(const std::string& hex) { return hex == "-" ? "" : HexToBytes(hex); }

// One line of the gateway's stores file: what a STORE SECURE DATA opened to.
struct Store {
    std::map<std::string, std::string> fields;
    std::string Text(const std::string& name) const { return fields.count(name) ? Unhex(fields.at(name)) : "?"; }
    int Number(const std::string& name) const { return fields.count(name) ? std::stoi(fields.at(name)) : -1; }
};

std::vector<Store> StoresIn(const std::string& file)
{
    std::vector<Store> stores;
    if (!fs::exists(file)) return stores;
    const std::string text = TempDir::ReadFile(file);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        Store store;
        const std::string line = text.substr(at, end - at);
        for (std::size_t from = 0; from < line.size();) {
            std::size_t blank = line.find(' ', from);
            if (blank == std::string::npos) blank = line.size();
            const std::string pair = line.substr(from, blank - from);
            const std::size_t eq = pair.find('=');
            if (eq != std::string::npos) store.fields[pair.substr(0, eq)] = pair.substr(eq + 1);
            from = blank + 1;
        }
        stores.push_back(store);
    }
    return stores;
}

// The sections of the STORE SECURE DATA frames in the raw capture, by id (the gateway's own reading is not
// used, so that the capture is read independently of it).
std::vector<std::map<std::string, std::string>> StoreFramesIn(const std::string& raw)
{
    std::vector<std::map<std::string, std::string>> frames;
    for (std::size_t at = raw.find('\x02'); at != std::string::npos; at = raw.find('\x02', at + 1)) {
        const std::size_t end = raw.find('\x03', at);
        if (end == std::string::npos) break;
        const std::string text = raw.substr(at + 1, end - at - 1);
        if (text.compare(0, 4, "$0C9") != 0) continue;
        std::map<std::string, std::string> sections;
        sections["reference"] = text.substr(4, 12);
        for (std::size_t s = text.find('\x1C'); s != std::string::npos;) {
            const std::size_t next = text.find('\x1C', s + 1);
            sections[text.substr(s + 1, 3)] = text.substr(s + 4,
                                                          (next == std::string::npos ? text.size() : next) - s - 4);
            s = next;
        }
        frames.push_back(sections);
        at = end;
    }
    return frames;
}

// The display as the operator and the card reader use it: the window with the input focus, keys and
// clicks through the test extension, and pictures of the screen.
class Desk {
public:
    Desk() : display_(XOpenDisplay(nullptr))
    {
        // The windows asked about may go at any time (a form hidden, a window destroyed): not fatal here.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Desk()
    {
        if (display_) XCloseDisplay(display_);
    }
    bool Ready() const { return display_ != nullptr; }

    // A prompt form of the tray's holding the input focus (none of the given windows); 0 when there is none.
    Window FormWithFocus(const std::set<std::uint32_t>& others) { return ::FormWithFocus(display_, others); }
    bool Viewable(Window window)
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, window, &a) && a.map_state == IsViewable;
    }
    // Follows from now on whether the window goes off the screen (see Unmapped); the events queued before
    // are dropped.
    void Watch(Window window)
    {
        XSelectInput(display_, window, StructureNotifyMask);
        XSync(display_, True);
    }
    // Whether the watched window was unmapped or destroyed within the time. Each showing of a form maps its
    // window, so this is seen even when the form is shown again at once.
    bool Unmapped(Window window, int timeoutMs = 30000)
    {
        bool gone = false;
        return WaitUntil(
            [&] {
                while (!gone && XPending(display_)) {
                    XEvent e;
                    XNextEvent(display_, &e);
                    gone = (e.type == UnmapNotify && e.xunmap.window == window) ||
                           (e.type == DestroyNotify && e.xdestroywindow.window == window);
                }
                return gone;
            },
            timeoutMs);
    }
    // Clicks the point of the window's client area.
    void Click(Window window, int x, int y)
    {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(display_, -1, rootX, rootY, 0);
        XTestFakeButtonEvent(display_, 1, True, 20);
        XTestFakeButtonEvent(display_, 1, False, 20);
        XSync(display_, False);
    }
    // Presses the keys in order and releases them in reverse.
    void Chord(const std::vector<KeySym>& keys)
    {
        for (KeySym k : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), True, 5);
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *k), False, 5);
        XSync(display_, False);
    }
    void Screenshot(const std::string& name)
    {
        const Window root = DefaultRootWindow(display_);
        XWindowAttributes a{};
        XGetWindowAttributes(display_, root, &a);
        XImage* image = XGetImage(display_, root, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                                  AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        QImage picture(a.width, a.height, QImage::Format_RGB32);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                picture.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u);
        XDestroyImage(image);
        const std::string path = TestOutputFolder("TransactionEndToEnd") + "/" + name + ".png";
        std::printf("picture %s\n", path.c_str());
        EXPECT_TRUE(picture.save(QString::fromStdString(path), "PNG")) << path;
    }

private:
    Display* display_;
};

class TransactionEndToEnd : public SuiteEndToEnd {
protected:
    void SetUp() override
    {
        SuiteEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(desk.Ready() && typer.Ready());
        ASSERT_TRUE(reader.Ok()) << reader.Error();
        plat::FileRegistry registry(plat::RegistryFilePath(root.Path()));
        ASSERT_TRUE(registry.WriteString(kVuqRegistryKey, kComPortMapValue, "COM3=" + reader.SlavePath()).Ok());
        StartGateway(kParameters);
        StartTray();
        // The sandbox's journal: the test's own socket where the journal's would be.
        journal = std::make_unique<JournalListener>(plat::JournalSocket(root.Path()));
        ASSERT_TRUE(journal->Bound());
        StartService();
        WaitInvokeServer();
        // The keys and the parameters fetched, then the tray's settings sent: the service is ready. Only then
        // is a POS window's call taken; one that waits longer than the service's bound for it is dropped.
        ASSERT_TRUE(WaitUntil([&] { return Requests("C4") > 0; }, 90000)) << Output(gateway);
        ASSERT_TRUE(WaitUntil([&] { return Entered("WaitTraySetHotkeys", "Ready") > 0; }, 90000)) << ServiceLog();
        pos = std::make_unique<KeyWindow>(40, 40, 240, 160, 0x305080);
        other = std::make_unique<KeyWindow>(700, 40, 240, 160, 0x508030);
        pos->Focus();
    }
    void TearDown() override
    {
        pos.reset();
        other.reset();
        SuiteEndToEnd::TearDown();
    }

    std::vector<Store> Stores() { return StoresIn(gatewayFolder + "/stores"); }
    // How often the service's log shows the change from one state to the other.
    std::size_t Entered(const std::string& from, const std::string& to)
    {
        return CountOf(ServiceLog(), "Changing State from " + from + " to " + to + " \"");
    }
    std::size_t Requests(const std::string& function) { return CountOf(Output(gateway), "request " + function + " "); }

    // Invoke for the window returns 0 at once, before anything is stored or typed.
    void InvokeFor(const KeyWindow& window)
    {
        const std::size_t stores = Requests("C9");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Invoke(static_cast<std::int32_t>(window.Id())), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(Requests("C9"), stores);
    }
    // Waits for a prompt form to hold the focus (the gateway may first be checked again after a failure).
    Window WaitForm()
    {
        Window form = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                return (form = desk.FormWithFocus({pos->Id(), other->Id(), pos->EntryId(), other->EntryId()})) != 0;
            },
            90000))
            << TrayLog();
        return form;
    }
    // Types the text into the prompt that holds the focus, then Enter, and waits until the form has taken
    // the answer: its window goes off the screen (the next prompt of a sequence shows it again).
    void Answer(const std::string& text)
    {
        const Window form = WaitForm();
        ASSERT_NE(form, 0u);
        desk.Watch(form);
        typer.Type(text);
        typer.Return();
        ASSERT_TRUE(desk.Unmapped(form)) << TrayLog();
    }
    // Waits until the window received a closing key (Return or Escape); its events.
    std::string WaitTyped(KeyWindow& window, int timeoutMs = 60000)
    {
        WaitUntil(
            [&] {
                const std::string s = window.Strokes();
                return s.find("-Return") != std::string::npos || s.find("-Escape") != std::string::npos;
            },
            timeoutMs);
        return window.Strokes();
    }
    // After a failure: the message with its reason, closed with its button (its picture kept); then the
    // service checks the gateway again before it is ready.
    void CloseFailureMessage(const std::string& picture)
    {
        const std::size_t parameterFetches = Requests("C4");
        const Window form = WaitForm();
        ASSERT_NE(form, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // painted
        desk.Screenshot(picture);
        desk.Click(form, 288 + 80, 292 + 32);
        ASSERT_TRUE(WaitUntil([&] { return !desk.Viewable(form); }, 10000));
        ASSERT_TRUE(WaitUntil([&] { return Requests("C4") > parameterFetches; }, 60000)) << Output(gateway);
    }
    // Stops the programs (their logs are flushed) and looks for the card in every file of the machine
    // the suite wrote, the gateway's raw capture among them; only the gateway's opened view holds it.
    void ExpectNoCardInClear(const std::vector<std::string>& cardTexts)
    {
        StopCleanly(service);
        StopCleanly(tray);
        StopCleanly(gateway);
        const std::set<std::string> installed = {"vuq", "vuqtray", "Tz.ICO", "Vuq-4.ICO", "Vuq-Go.ico"};
        std::size_t scanned = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root.Path())) {
            if (!entry.is_regular_file()) continue;
            const std::string path = entry.path().string();
            if (path == gatewayFolder + "/stores") continue;
            if (entry.path().parent_path() == programFolder && installed.count(entry.path().filename().string()))
                continue;
            const std::string content = TempDir::ReadFile(path);
            ++scanned;
            for (const std::string& card : cardTexts)
                EXPECT_EQ(content.find(card), std::string::npos) << card << " in " << path;
        }
        EXPECT_GT(scanned, 5u);
        EXPECT_NE(ServiceLog().find("StoreResponse"), std::string::npos);
    }

    std::unique_ptr<JournalListener> journal;
    Desk desk;
    XKeyTyper typer;
    D22Simulator reader;
    std::unique_ptr<KeyWindow> pos, other;
};

// The card's texts as they could leak: the account numbers (also their first eight digits, and as a hex
// dump), the track's discretionary data, the expiry dates after the separator, the security code.
const std::vector<std::string> kCardTexts = {"4111111111111111",
                                             "41111111",
                                             "34 31 31 31 31 31 31 31",
                                             "25121010000012345",
                                             "=2512",
                                             kKeyedPan,
                                             "54545454",
                                             "35 34 35 34 35 34 35 34",
                                             "=2912",
                                             "Expiration=1229",
                                             "CVV2=8642",
                                             kFS + "18642",
                                             "6011000000000004"};

// Another account of the machine (not the operator, no X access) sends its own Invoke naming another
// window in a loop, so that one lands the moment the POS connects, and floods the port with connections
// meanwhile: the invoke server closes each of them unread, every one of the POS's calls is answered, and
// the token is typed into the POS window alone.
TEST_F(TransactionEndToEnd, AnotherAccountsInvokesNeitherRetargetNorDisturbTheCashiers)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root to connect from another account");
    ASSERT_TRUE(GatewayCommand("answer-track " + kToken));
    const std::string retarget = "\x02$0CC" + Format("%-12.12d", static_cast<int>(other->Id())) + std::string(20, ' ') +
                                 "0000000000\x03\xAB";
    ForeignFlood flood(kInvokePort, 65534, 0, retarget);
    ASSERT_TRUE(flood.Running());
    ASSERT_TRUE(WaitUntil([&] { return ServiceLog().find("Refused 127.0.0.1:") != std::string::npos; }, 60000))
        << ServiceLog();
    constexpr int kCalls = 20;
    int answered = 0;
    for (int i = 0; i < kCalls; ++i) answered += Invoke(static_cast<std::int32_t>(pos->Id())) == 0;
    EXPECT_EQ(answered, kCalls);
    // The transaction the calls asked for runs, for the POS window.
    ASSERT_NE(WaitForm(), 0u);
    typer.Type(kSwipe);
    typer.Return();
    EXPECT_EQ(WaitTyped(*pos), kTokenStrokes);
    EXPECT_EQ(pos->Text(), kToken + "\r");
    EXPECT_EQ(other->Strokes(), "");
}

TEST_F(TransactionEndToEnd, InvokedTransactionsStoreTheCardAndTypeTheTokenIntoThePosWindowOnly)
{
    // A wedge swipe on the input form.
    ASSERT_TRUE(GatewayCommand("answer-track " + kToken));
    InvokeFor(*pos);
    ASSERT_NE(WaitForm(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // painted
    desk.Screenshot("input-form");
    typer.Type(kSwipe);
    typer.Return();
    EXPECT_EQ(WaitTyped(*pos), kTokenStrokes);
    EXPECT_EQ(pos->Text(), kToken + "\r");
    EXPECT_EQ(other->Strokes(), "");
    desk.Screenshot("pos-window");
    std::vector<Store> stores = Stores();
    ASSERT_EQ(stores.size(), 1u) << Output(gateway);
    EXPECT_EQ(stores[0].Number("kwbOpened"), 1);
    EXPECT_EQ(stores[0].Number("engOpened"), 1);
    EXPECT_EQ(stores[0].Text("kwbVersion"), "01");
    EXPECT_EQ(stores[0].Text("engVersion"), "01");
    EXPECT_EQ(stores[0].Text("kwbPlain"), kSwipe);
    EXPECT_EQ(stores[0].Text("engPlain"), kSwipe + kNoCvvNoAddress);
    EXPECT_EQ(stores[0].Text("options"), "TRUETOKENS");
    EXPECT_EQ(stores[0].Text("clerk"), "");
    EXPECT_EQ(stores[0].Text("device"), "");

    // The same card again: a new reference and new blocks over the same plaintexts.
    pos->Clear();
    ASSERT_TRUE(GatewayCommand("answer-track 77777-Second"));
    InvokeFor(*pos);
    Answer(kSwipe);
    EXPECT_EQ(WaitTyped(*pos).empty(), false);
    EXPECT_EQ(pos->Text(), "77777-Second\r");
    stores = Stores();
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[1].Text("kwbPlain"), kSwipe);
    EXPECT_EQ(stores[1].Text("engPlain"), kSwipe + kNoCvvNoAddress);
    const auto frames = StoreFramesIn(TempDir::ReadFile(gatewayFolder + "/raw"));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0].at("reference"), frames[1].at("reference"));
    EXPECT_NE(frames[0].at("041"), frames[1].at("041"));
    EXPECT_NE(frames[0].at("042"), frames[1].at("042"));
    EXPECT_EQ(frames[0].count("076"), 0u);

    // Digits typed for the number, the expiry (MMYY), the security code and the postal code.
    pos->Clear();
    ASSERT_TRUE(GatewayCommand("answer-default"));
    InvokeFor(*pos);
    Answer(kKeyedPan);
    Answer("1229");
    Answer("8642");
    Answer("89101");
    EXPECT_EQ(WaitTyped(*pos).empty(), false);
    EXPECT_EQ(pos->Text(), ";9000000000000003=4912?\r");
    stores = Stores();
    ASSERT_EQ(stores.size(), 3u);
    EXPECT_EQ(stores[2].Text("kwbPlain"), "M" + kKeyedPan + "=2912?");
    EXPECT_EQ(stores[2].Text("engPlain"), "M" + kKeyedPan + "=2912?" + kFS + "18642" + kFS + "89101     ");

    // A token shorter than five characters: Escape alone.
    pos->Clear();
    ASSERT_TRUE(GatewayCommand("answer-id TK1"));
    InvokeFor(*pos);
    Answer(kSwipe);
    EXPECT_EQ(WaitTyped(*pos), "+Escape -Escape");
    EXPECT_EQ(Stores().size(), 4u);

    // Cancel on the form: nothing stored, nothing typed, and the next transaction runs.
    pos->Clear();
    ASSERT_TRUE(GatewayCommand("answer-track " + kToken));
    InvokeFor(*pos);
    const Window cancelled = WaitForm();
    ASSERT_NE(cancelled, 0u);
    desk.Watch(cancelled);
    desk.Chord({XK_Escape});
    ASSERT_TRUE(desk.Unmapped(cancelled)) << TrayLog();
    // (Five transactions have ended so far: four stored, one cancelled.)
    ASSERT_TRUE(Eventually([&] { return Entered("DoneTransaction", "Ready") == 5u; })) << ServiceLog();
    EXPECT_EQ(Stores().size(), 4u);
    EXPECT_EQ(pos->Strokes(), "");

    // The hot key starts a transaction for the window in the foreground.
    pos->Focus();
    pos->SetActiveWindow(pos->Id());
    desk.Chord({XK_Control_L, XK_Shift_L, XK_k});
    pos->Clear();  // the modifiers themselves reach the focused window; the grabbed key does not
    Answer(kSwipe);
    EXPECT_EQ(WaitTyped(*pos), kTokenStrokes);
    EXPECT_EQ(Stores().size(), 5u);

    // The serial reader, once the service has set it up: a pass-through card is typed as it is into the
    // window with the focus; a payment card swiped in Ready is stored, its token typed into the window that
    // was in front when the form came.
    // A swipe while keys are typed is dropped: each waits for Ready.
    ASSERT_TRUE(WaitUntil([&] { return reader.Commands().size() >= 2; }));
    // (Six transactions have ended so far: five stored, one cancelled.)
    ASSERT_TRUE(Eventually([&] { return Entered("DoneTransaction", "Ready") == 6u; })) << ServiceLog();
    pos->Clear();
    ASSERT_TRUE(reader.Swipe("", kPassThrough));
    EXPECT_EQ(WaitTyped(*pos, 30000).empty(), false);
    EXPECT_EQ(pos->Text(), kPassThrough + "\r");
    EXPECT_EQ(Stores().size(), 5u);
    ASSERT_TRUE(Eventually([&] { return Entered("WaitTrayInjectKeys", "Ready") == 1u; })) << ServiceLog();
    pos->Clear();
    ASSERT_TRUE(reader.Swipe("", kSwipe));
    EXPECT_EQ(WaitTyped(*pos), kTokenStrokes);
    EXPECT_EQ(Stores().size(), 6u);
    ASSERT_FALSE(Stores().empty());
    EXPECT_EQ(Stores().back().Text("kwbPlain"), kSwipe);

    // The POS window goes away after Invoke: the token is typed nowhere, and the operator is told so.
    auto gone = std::make_unique<KeyWindow>(40, 240, 240, 160, 0x803050);
    const std::uint32_t goneId = gone->Id();
    pos->Clear();
    InvokeFor(*gone);
    gone.reset();
    Answer(kSwipe);
    // (The tray writes its log only between prompts: the message is found on the screen.)
    const Window message = WaitForm();
    ASSERT_NE(message, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // painted
    desk.Screenshot("message-keys-not-typed");
    desk.Click(message, 288 + 80, 292 + 32);
    ASSERT_TRUE(WaitUntil([&] { return !desk.Viewable(message); }, 10000));
    ASSERT_TRUE(Eventually([&] { return Entered("DoneTransaction", "Ready") == 8u; })) << ServiceLog();
    EXPECT_EQ(Stores().size(), 7u);
    EXPECT_EQ(pos->Strokes(), "");
    EXPECT_EQ(other->Strokes(), "");
    ASSERT_TRUE(Eventually([&] { return ServiceLog().find("INJECT KEYS failed") != std::string::npos; }));
    const std::string serviceLog = ServiceLog();
    EXPECT_NE(serviceLog.find(
                  "INJECT KEYS failed (error 9025): The POS window did not take the input focus within 5 s: "
                  "nothing was typed."),
              std::string::npos)
        << serviceLog;
    EXPECT_NE(InOrder(serviceLog, {"Changing State from WaitTrayInjectKeys to SendTrayMessage \"InjectError\"",
                                   "Changing State from WaitTrayMessage to DoneTransaction"}),
              std::string::npos)
        << serviceLog;
    ExpectNoCardInClear(kCardTexts);
    const std::string trayLog = TrayLog();
    EXPECT_NE(trayLog.find(Format("the input focus is not in window %d", static_cast<int>(goneId))), std::string::npos)
        << trayLog;
}

TEST_F(TransactionEndToEnd, StaleKeysAreFetchedOnceAndASilentGatewayIsToldToTheOperator)
{
    // The gateway's keys change: the STORE under the old ones is refused, the keys are fetched again and the
    // repeated STORE opens under the new ones.
    const std::size_t keyFetches = Requests("C8");
    const std::size_t outputBefore = Output(gateway).size();
    ::kill(gateway.pid, SIGUSR1);
    ASSERT_TRUE(WaitUntil([&] { return Output(gateway).find("keys rotated", outputBefore) != std::string::npos; }));
    ASSERT_TRUE(GatewayCommand("answer-track " + kToken));
    InvokeFor(*pos);
    Answer(kSwipe);
    EXPECT_EQ(WaitTyped(*pos), kTokenStrokes);
    std::vector<Store> stores = Stores();
    ASSERT_EQ(stores.size(), 2u) << Output(gateway);
    EXPECT_EQ(stores[0].Number("stale"), 1);
    EXPECT_EQ(stores[0].Number("kwbKey"), 1);
    EXPECT_EQ(stores[0].Number("engKey"), 2);
    EXPECT_EQ(stores[1].Number("stale"), 0);
    EXPECT_EQ(stores[1].Number("kwbKey"), 3);
    EXPECT_EQ(stores[1].Number("engKey"), 4);
    EXPECT_EQ(stores[1].Text("kwbPlain"), kSwipe);
    EXPECT_EQ(stores[1].Text("engPlain"), kSwipe + kNoCvvNoAddress);
    EXPECT_EQ(Requests("C8"), keyFetches + 1);
    EXPECT_NE(stores[0].Text("reference"), stores[1].Text("reference"));

    // Stale twice: the second refusal goes to the operator, nothing is typed, and the service checks the
    // gateway again before it is ready.
    pos->Clear();
    ASSERT_TRUE(GatewayCommand("fault C9/error:9849"));
    ASSERT_TRUE(GatewayCommand("fault C9/error:9849"));
    InvokeFor(*pos);
    Answer(kSwipe);
    EXPECT_TRUE(WaitUntil([&] { return Requests("C9") == 4u; }));
    EXPECT_EQ(Requests("C8"), keyFetches + 2);
    CloseFailureMessage("message-stale-keys");
    EXPECT_EQ(pos->Strokes(), "");

    // A silent gateway: after the STORE's time-out the operator is told, nothing is typed.
    ASSERT_TRUE(GatewayCommand("fault C9/silence"));
    InvokeFor(*pos);
    Answer(kSwipe);
    CloseFailureMessage("message-no-response");
    EXPECT_EQ(Requests("C9"), 5u);
    EXPECT_EQ(pos->Strokes(), "");
    // Back in Ready afterwards: the next transaction stores and types.
    InvokeFor(*pos);
    Answer(kSwipe);
    EXPECT_EQ(WaitTyped(*pos), kTokenStrokes);
    EXPECT_EQ(other->Strokes(), "");

    ExpectNoCardInClear(kCardTexts);
    // The journal has the service's start, its ready state and the gateway's failures as errors.
    std::vector<JournalFields> events =
        journal->Until([](const JournalFields& e) { return e.count("PRIORITY") && e.at("PRIORITY") == "3"; }, 10000);
    std::vector<std::string> seen;
    for (const JournalFields& e : events) {
        EXPECT_EQ(e.at("SYSLOG_IDENTIFIER"), "Vuq");
        seen.push_back(e.at("PRIORITY") + " " + e.at("MESSAGE"));
    }
    EXPECT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.at(0).rfind("6 Service frmVuqService started, build ", 0), 0u) << ::testing::PrintToString(seen);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "6 Ready"), seen.end()) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen.back().rfind("3 ", 0), 0u) << ::testing::PrintToString(seen);

    const std::string log = ServiceLog();
    EXPECT_NE(InOrder(log,
                      {"Changing State from WaitKwbStore to WaitKwbKey2",
                       "Changing State from WaitKwbKey2 to WaitKwbStore2", "StoreResponse", "NO ERROR [2nd ATTEMPT]"}),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Error=9849"), std::string::npos) << log;
    // The silent STORE: the controller's 30 s and the gateway client's 30 s run out together, and either one's
    // failure reaches the operator first.
    EXPECT_TRUE(log.find("no response from KWB for STORE request") != std::string::npos ||
                log.find("CAN'T CONNECT Timeout waiting for response to 127.0.0.1 17476") != std::string::npos)
        << log;
    const std::string trayLog = TrayLog();
    EXPECT_EQ(CountOf(trayLog, "Rx 0020 INVOKE MESSAGE"), 2u) << trayLog;
}

}  // namespace
