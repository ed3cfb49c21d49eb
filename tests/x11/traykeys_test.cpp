// The tray's keys on a real display with a notification area host, driven by a scripted service over
// loopback: INJECT KEYS read back, key event by key event, in a window of the test's own (the US keys of
// the character table, Shift around the shifted ones, Enter at the end, Escape alone for short texts),
// the focus rule (nothing typed into a window that is not the target, an entry field inside the target
// keeps the focus, and an answer that says what was not typed), the foreground marker, a log that gives
// lengths only, and the hot keys of SET HOTKEYS: grabbed, reported as HOTKEY PRESSED and PARAMETER HOTKEY
// PRESSED only in Ready, replaced by the next SET HOTKEYS, refused on a character key without Ctrl or Alt,
// let go while keys are typed, and told to the operator when another program holds them.
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Format.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "support/DesktopTray.h"
#include "support/KeyWindow.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/RsaTestKeys.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"
#include "support/TestWindow.h"
#include "support/TrayLinkPeer.h"
#include "support/XvfbSession.h"
#include "tray/MainForm.h"
#include "support/tray/QtPump.h"
#include "support/tray/TrayFormProbe.h"

// Last: Xlib's names would clash with the toolkit's.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

const char* const kKey = "0123456789abcdef0123456789ABCDEF";
constexpr std::uint32_t kForegroundMarker = 0xFFFFBEEFu;

// Keys pressed as the operator presses them, and combinations held as another program holds them.
class Operator {
public:
    Operator() : display_(XOpenDisplay(nullptr)) {}
    ~Operator()
    {
        XUngrabKey(display_, AnyKey, AnyModifier, DefaultRootWindow(display_));
        XCloseDisplay(display_);
    }
    // Presses the keys in order and releases them in reverse ("Control_L", "Shift_L", "k").
    void Chord(const std::vector<const char*>& names)
    {
        for (const char* n : names) Key(n, true);
        for (auto it = names.rbegin(); it != names.rend(); ++it) Key(*it, false);
        XSync(display_, False);
    }
    void Tap(const char* name) { Chord({name}); }
    void Hold(const char* key, unsigned modifiers)
    {
        XGrabKey(display_, XKeysymToKeycode(display_, XStringToKeysym(key)), modifiers, DefaultRootWindow(display_),
                 False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
    }
    // Whether the combination can be grabbed now (it is released again at once).
    bool Free(const char* key, unsigned modifiers)
    {
        grabFailed_ = false;
        XSync(display_, False);
        XErrorHandler previous = XSetErrorHandler(&Operator::Failed);
        const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key));
        XGrabKey(display_, code, modifiers, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        XSetErrorHandler(previous);
        const bool free = !grabFailed_;
        XUngrabKey(display_, code, modifiers, DefaultRootWindow(display_));
        XSync(display_, False);
        return free;
    }

private:
    void Key(const char* name, bool down)
    {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(name)), down, down ? 5 : 0);
    }
    static int Failed(Display*, XErrorEvent*)
    {
        grabFailed_ = true;
        return 0;
    }

    static inline bool grabFailed_ = false;
    Display* display_;
};

// Runs the script on a thread of its own while this thread keeps the tray's events flowing.
void RunPeer(const std::function<void()>& script)
{
    std::atomic<bool> done{false};
    std::thread peer([&] {
        script();
        done = true;
    });
    PumpQtUntil([&] { return done.load(); }, 60000);
    peer.join();
}

class TrayKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VUQ_NEED_TRAY_DISPLAY();
        registry.WriteDword(kVuqRegistryKey, "ServiceAccount", ::getuid());
        XTrayHost host = DesktopTrayHost(registry, program, log.Folder(), FreeLoopbackPort(), 20);
        if (!realNotices)
            host.ShowMessage = [this](const std::string& title, const std::string& text) {
                messages.push_back(title + ": " + text);
            };
        form = std::make_unique<TfrmMain>(host);
        ASSERT_TRUE(form->Running());
        ASSERT_TRUE(PumpQtUntil(
            [this] { return ZTrayFormProbe(*form).ListeningPort() != 0 && ZTrayFormProbe(*form).State() == tsReady; }));
        RunPeer([this] { Handshake(); });
        ASSERT_TRUE(peer.Fd() >= 0);
    }
    void TearDown() override { form.reset(); }

    void Handshake()
    {
        ASSERT_TRUE(peer.Connect(ZTrayFormProbe(*form).ListeningPort()));
        ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::HashRequest(plat::CurrentClock().WallNs())));
        ZVuqApiBuf api;
        ZVuqControlBuf hash, done;
        ASSERT_TRUE(peer.Receive(api, hash));
        ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::KeyRequest(kKey, hash.PublicKey(), hash.Modulus())));
        ASSERT_TRUE(peer.Receive(api, done));
        ASSERT_EQ(done.FunctionCode, cmtKeyResponse);
    }

    // INJECT KEYS for the window, answered with its reference; the answer (an error when not typed whole).
    ZVuqControlBuf Inject(std::uint32_t target, const std::string& data, const std::string& reference = "REF000000025")
    {
        ZVuqControlBuf answer;
        RunPeer([&] {
            ZVuqControlBuf request = TrayLinkPeer::Request(cmtInjectKeys, reference);
            request.SetInjectTarget(static_cast<std::int32_t>(target));
            request.SetInjectData(data);
            ASSERT_TRUE(peer.SendSealed(request, kKey));
            ZVuqApiBuf api;
            ASSERT_TRUE(peer.Receive(api, answer, kKey));
            EXPECT_EQ(answer.FunctionCode, cmtInjectKeys);
            EXPECT_EQ(std::string(api.FunctionCode), "01");
            EXPECT_EQ(std::string(answer.RequestorReference), reference);
        });
        PumpQtFor(100);
        return answer;
    }

    // SET HOTKEYS with the key text and modifier flags, answered plain.
    void SetHotkeys(const std::string& text, std::int32_t modifier)
    {
        EXPECT_EQ(SentUpToProbe(text, modifier), std::vector<int>{cmtSetHotkeys}) << text;
    }

    // The types of what the tray sent, up to and including the answer to a probing SET HOTKEYS that
    // repeats the given one.
    std::vector<int> SentUpToProbe(const std::string& text, std::int32_t modifier)
    {
        std::vector<int> types;
        RunPeer([&] {
            ZVuqControlBuf request = TrayLinkPeer::Request(cmtSetHotkeys);
            request.SetHotkeyText(text);
            request.SetHotkeyModifier(modifier);
            ASSERT_TRUE(peer.SendPlain(request));
            ZVuqApiBuf api;
            ZVuqControlBuf c;
            while (peer.Receive(api, c, kKey)) {
                types.push_back(c.FunctionCode);
                if (c.FunctionCode == cmtSetHotkeys) break;
            }
        });
        return types;
    }

    // Presses the chord and returns the types of what the tray sends within about a second.
    std::vector<int> Press(const std::vector<const char*>& chord, const std::string& text, std::int32_t modifier)
    {
        keys.Chord(chord);
        PumpQtFor(300);
        return SentUpToProbe(text, modifier);
    }

    TempDir root, program;
    plat::FileRegistry registry{plat::RegistryFilePath(root.Path())};
    LogCapture log{3, "", "VuqTray", "TR"};
    std::vector<std::string> messages;
    bool realNotices = false;  // the tray's own message boxes instead of the list above
    std::unique_ptr<TfrmMain> form;
    TrayLinkPeer peer;
    Operator keys;
};

TEST_F(TrayKeysTest, TheTextArrivesInTheTargetAsTheUsKeysOfTheTableThenEnter)
{
    KeyWindow pos(100, 100), other(400, 100);
    struct Case {
        const char* data;
        const char* strokes;  // what the POS window receives
        const char* text;
    };
    const Case cases[] = {
        {"Ab1-2:<?%",
         "+Shift_L +a -a -Shift_L +b -b +1 -1 +minus -minus +2 -2 +Shift_L +semicolon -semicolon -Shift_L "
         "+Shift_L +comma -comma -Shift_L +Shift_L +slash -slash -Shift_L +Shift_L +5 -5 -Shift_L +Return -Return",
         "Ab1-2:<?%\r"},
        {"x y+*^,./;=>",
         "+x -x +space -space +y -y +KP_Add -KP_Add +Shift_L +8 -8 -Shift_L +Shift_L +6 -6 -Shift_L +comma -comma "
         "+period -period +slash -slash +semicolon -semicolon +equal -equal +Shift_L +period -period -Shift_L "
         "+Return -Return",
         "x y+*^,./;=>\r"},
        // Characters outside the table are skipped; they still count for the length.
        {"12!_@\xC3\xA9"
         "34",
         "+1 -1 +2 -2 +3 -3 +4 -4 +Return -Return", "1234\r"},
        {"ZZtop", "+Shift_L +z -z -Shift_L +Shift_L +z -z -Shift_L +t -t +o -o +p -p +Return -Return", "ZZtop\r"},
        // Fewer than five characters: Escape alone.
        {"4444", "+Escape -Escape", "\x1b"},
        {"", "+Escape -Escape", "\x1b"},
    };
    for (const Case& c : cases) {
        other.Focus();
        pos.Clear();
        other.Clear();
        Inject(pos.Id(), c.data);
        EXPECT_EQ(pos.Strokes(), c.strokes) << c.data;
        EXPECT_EQ(pos.Text(), c.text) << c.data;
        EXPECT_EQ(other.Strokes(), "") << c.data;
        EXPECT_EQ(ZTrayFormProbe(*form).State(), tsReady);
    }
}

TEST_F(TrayKeysTest, TargetZeroAndTheForegroundMarkerTypeWhereTheyShould)
{
    KeyWindow pos(100, 100), other(400, 100);
    // Zero, and the marker before the form was ever shown: wherever the focus is.
    for (std::uint32_t target : {0u, kForegroundMarker}) {
        other.Focus();
        other.Clear();
        Inject(target, "55555");
        EXPECT_EQ(other.Text(), "55555\r") << target;
        EXPECT_EQ(pos.Text(), "") << target;
    }
    // The marker after the form was shown over the POS window: into that window, wherever the focus is now.
    pos.Focus();
    ZTrayFormProbe(*form).Backdrop().Show();
    ZTrayFormProbe(*form).Backdrop().Hide();
    PumpQtFor(200);
    ASSERT_EQ(ZTrayFormProbe(*form).Backdrop().CapturedTarget(), pos.Id());
    other.Focus();
    pos.Clear();
    other.Clear();
    Inject(kForegroundMarker, "77777");
    EXPECT_EQ(pos.Text(), "77777\r");
    EXPECT_EQ(other.Text(), "");
}

TEST_F(TrayKeysTest, NoKeyGoesToAWindowThatIsNotTheTargetAndTheAnswerSaysSo)
{
    KeyWindow pos(100, 100), other(400, 100);
    const std::uint32_t gone = pos.Id();
    pos.Destroy();
    other.Focus();
    other.Clear();
    const std::string nothing = "The POS window did not take the input focus within 5 s: nothing was typed.";
    ZVuqControlBuf answer = Inject(gone, "123456");
    EXPECT_EQ(other.Strokes(), "");
    EXPECT_EQ(std::string(answer.ErrorIndicator), "Y");
    EXPECT_EQ(answer.ErrorCode, 9025);
    EXPECT_EQ(answer.LongError(), nothing);
    EXPECT_TRUE(
        log.Contains(Format("the input focus is not in window %d $%8.8X: 6 of 6 bytes and the closing key not typed",
                            static_cast<int>(gone), gone)));
    answer = Inject(gone, "12");
    EXPECT_EQ(answer.LongError(), nothing);
    EXPECT_EQ(other.Strokes(), "");
    EXPECT_EQ(ZTrayFormProbe(*form).State(), tsReady);

    // A target that is not shown never takes the focus: none goes anywhere.
    KeyWindow hidden(100, 300);
    XUnmapWindow(hidden.Connection(), hidden.Id());
    XSync(hidden.Connection(), False);
    answer = Inject(hidden.Id(), "98765");
    EXPECT_EQ(answer.LongError(), nothing);
    EXPECT_EQ(hidden.Strokes(), "");
    EXPECT_EQ(other.Strokes(), "");

    // Typed whole: no error.
    KeyWindow target(100, 100);
    answer = Inject(target.Id(), "98765");
    EXPECT_EQ(target.Text(), "98765\r");
    EXPECT_EQ(std::string(answer.ErrorIndicator), "N");
    EXPECT_EQ(answer.LongError(), "");
}

TEST_F(TrayKeysTest, TheFocusLostAfterThreeKeysStopsTheRestAndTheAnswerSaysSo)
{
    KeyWindow pos(100, 100), other(400, 100);
    pos.Focus();
    // Between two characters the tray lets its events run: there the focus goes elsewhere once three
    // characters have arrived.
    QTimer thief;
    thief.setInterval(0);
    QObject::connect(&thief, &QTimer::timeout, [&] {
        if (pos.Text().size() < 3) return;
        other.Focus();
        thief.stop();
    });
    thief.start();
    const ZVuqControlBuf answer = Inject(pos.Id(), "12345678");
    EXPECT_EQ(pos.Text(), "123");
    EXPECT_EQ(other.Strokes(), "");
    EXPECT_EQ(std::string(answer.ErrorIndicator), "Y");
    EXPECT_EQ(answer.ErrorCode, 9025);
    EXPECT_EQ(answer.LongError(), "The POS window lost the input focus: 3 of 8 characters were typed, without Enter.");
    EXPECT_TRUE(
        log.Contains(Format("the input focus is not in window %d $%8.8X: 5 of 8 bytes and the closing key not typed",
                            static_cast<int>(pos.Id()), pos.Id())));
    EXPECT_EQ(ZTrayFormProbe(*form).State(), tsReady);
}

TEST_F(TrayKeysTest, KeysReachTheEntryFieldThatHoldsTheFocusInsideTheTarget)
{
    KeyWindow pos(100, 100), other(400, 100);
    pos.Focus();
    ZVuqControlBuf answer = Inject(pos.Id(), "12345678");
    EXPECT_EQ(pos.EntryText(), "12345678\r");
    EXPECT_EQ(std::string(answer.ErrorIndicator), "N");
    // Brought to the front from elsewhere, the window takes the keys itself.
    other.Focus();
    pos.Clear();
    Inject(pos.Id(), "55555");
    EXPECT_EQ(pos.Text(), "55555\r");
    EXPECT_EQ(other.Strokes(), "");
}

TEST_F(TrayKeysTest, AHotKeyOnACharacterKeyIsRefusedAndNoHotKeyTakesATypedKey)
{
    KeyWindow pos(100, 100);
    struct Case {
        const char* text;
        std::int32_t modifier;
        bool refused;
    } cases[] = {{"5", 0, true}, {"K", 4, true}, {"5", 3, false}, {"F9", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.modifier));
        SetHotkeys(c.text, c.modifier);
        const std::string keyText = std::string(c.modifier == 4   ? "Shift"
                                                : c.modifier == 3 ? "Ctrl+Alt"
                                                                  : "") +
                                    "+" + c.text;
        EXPECT_EQ(log.Contains("HotKey \"" + keyText + "\" refused"), c.refused);
        EXPECT_EQ(log.Contains("HotKey \"" + keyText + "\" Assigned"), !c.refused);
        if (c.refused) {
            EXPECT_TRUE(keys.Free(c.modifier == 4 ? "k" : "5", c.modifier == 4 ? ShiftMask : 0));
        }
        pos.Focus();
        pos.Clear();
        EXPECT_EQ(std::string(Inject(pos.Id(), "12345678AbKKz9").ErrorIndicator), "N");
        EXPECT_EQ(pos.EntryText(), "12345678AbKKz9\r");
    }
    // The hot key is taken again after the keys: F9 still reports.
    EXPECT_EQ(Press({"F9"}, "F9", 0), (std::vector<int>{cmtHotkeyPressed, cmtSetHotkeys}));
    EXPECT_TRUE(messages.empty());
}

TEST_F(TrayKeysTest, TheLogGivesTheLengthNeverTheText)
{
    const XRsaTestKey& logKey = TestRsaKey(512, 11);
    RunPeer([&] {
        ZVuqControlBuf request = TrayLinkPeer::Request(cmtSetLoggingRequest);
        request.SetLogEnabled(true);
        request.SetLogDirectory(log.Folder());
        request.SetLogLevel(4);
        request.SetLogDays(3650);
        request.SetLogPublicKey(LogKeyText(logKey.E, logKey.N));
        ASSERT_TRUE(peer.SendPlain(request));
        ZVuqApiBuf api;
        ZVuqControlBuf answer;
        ASSERT_TRUE(peer.Receive(api, answer));
        ASSERT_EQ(answer.FunctionCode, cmtSetLoggingResponse);
    });
    // The service's settings take the tray's log to level 3 at most: its level-4 lines are looked at with the
    // log set to that level here.
    ASSERT_EQ(GetLogLevel(), llDebug);
    ConfigureLog(true, log.Folder(), llSensitive, 3650, LogKeyText(logKey.E, logKey.N));
    KeyWindow pos(100, 100);
    const std::string token = "Tok9Zq7XwV";
    Inject(pos.Id(), token);
    ASSERT_EQ(pos.Text(), token + "\r");
    Inject(0, token);

    EXPECT_TRUE(log.Contains(Format("injecting 10 bytes.  target is %d $%8.8X", static_cast<int>(pos.Id()), pos.Id())));
    EXPECT_TRUE(log.Contains("injecting 10 bytes.  target is zero"));
    std::vector<std::string> clear;
    for (const std::string& text : log.Texts()) {
        EXPECT_EQ(text.find(token), std::string::npos) << text;
        // (Lines written before the key came give only their length.)
        const bool sealed = text.rfind("@@ETEXT=", 0) == 0 && text.find("(not shown)") == std::string::npos;
        const std::string decrypted = sealed ? DecryptLogText(text, logKey) : text;
        EXPECT_EQ(decrypted.find(token), std::string::npos) << decrypted;
        if (decrypted.rfind("injecting data", 0) == 0) clear.push_back(decrypted);
    }
    EXPECT_EQ(clear, (std::vector<std::string>{Format("injecting data \"10 bytes (not shown)\" into window %d $%8.8X",
                                                      static_cast<int>(pos.Id()), pos.Id()),
                                               "injecting data \"10 bytes (not shown)\" target is zero"}));
}

TEST_F(TrayKeysTest, TheHotKeysOfSetHotkeysAreReportedOnlyInReady)
{
    KeyWindow other(400, 100);
    other.Focus();
    SetHotkeys("K", 6);
    EXPECT_TRUE(log.Contains("HotKey \"Ctrl+Shift+K\" Assigned"));
    EXPECT_TRUE(log.Contains("ParameterHotKey \"Ctrl+Alt+.\" Assigned"));
    EXPECT_TRUE(messages.empty());

    EXPECT_EQ(Press({"Control_L", "Shift_L", "k"}, "K", 6), (std::vector<int>{cmtHotkeyPressed, cmtSetHotkeys}));
    EXPECT_TRUE(log.Contains("Changing from Ready to SendHotkeyPressed \"HotKeyPressed\""));
    EXPECT_EQ(Press({"Control_L", "Alt_L", "period"}, "K", 6),
              (std::vector<int>{cmtParameterHotkeyPressed, cmtSetHotkeys}));
    // With Caps Lock and Num Lock on the combination is the same.
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        keys.Tap(lock);
        EXPECT_EQ(Press({"Control_L", "Shift_L", "k"}, "K", 6), (std::vector<int>{cmtHotkeyPressed, cmtSetHotkeys}))
            << lock;
        keys.Tap(lock);
    }
    // The grabbed combinations never reach the window with the focus; other keys do.
    EXPECT_EQ(Press({"Control_L", "k"}, "K", 6), std::vector<int>{cmtSetHotkeys});
    EXPECT_EQ(other.Strokes().find("+Shift_L +k"), std::string::npos) << other.Strokes();
    EXPECT_NE(other.Strokes().find("+Control_L +k -k -Control_L"), std::string::npos) << other.Strokes();

    // While keys are being typed (the tray waits for a target that is not shown to take the focus) neither
    // hot key counts: both are let go meanwhile.
    KeyWindow pos(100, 100);
    XUnmapWindow(pos.Connection(), pos.Id());
    XSync(pos.Connection(), False);
    other.Clear();
    RunPeer([&] {
        ZVuqControlBuf request = TrayLinkPeer::Request(cmtInjectKeys, "REF000000025");
        request.SetInjectTarget(static_cast<std::int32_t>(pos.Id()));
        request.SetInjectData("12345");
        ASSERT_TRUE(peer.SendSealed(request, kKey));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        keys.Chord({"Control_L", "Shift_L", "k"});
        keys.Chord({"Control_L", "Alt_L", "period"});
    });
    EXPECT_EQ(SentUpToProbe("K", 6), (std::vector<int>{cmtInjectKeys, cmtSetHotkeys}));
    EXPECT_TRUE(log.Contains("Changing from InjectKeys to Ready \"Inject\""));
    // Let go, the combinations reached the window with the focus; taken again afterwards, they count.
    EXPECT_NE(other.Strokes().find("+Control_L +Shift_L +k -k"), std::string::npos) << other.Strokes();
    EXPECT_NE(other.Strokes().find("+Control_L +Alt_L +period -period"), std::string::npos) << other.Strokes();
    EXPECT_EQ(Press({"Control_L", "Shift_L", "k"}, "K", 6), (std::vector<int>{cmtHotkeyPressed, cmtSetHotkeys}));
}

TEST_F(TrayKeysTest, EverySetHotkeysReplacesBothCombinations)
{
    SetHotkeys("K", 6);
    SetHotkeys("F9", 0);  // "+F9": the bare key
    EXPECT_TRUE(log.Contains("HotKey \"+F9\" Assigned"));
    EXPECT_EQ(log.CountLines("ParameterHotKey \"Ctrl+Alt+.\" Assigned"), 2);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(keys.Free("k", ControlMask | ShiftMask));
    EXPECT_FALSE(keys.Free("F9", 0));
    EXPECT_EQ(Press({"Control_L", "Shift_L", "k"}, "F9", 0), std::vector<int>{cmtSetHotkeys});
    EXPECT_EQ(Press({"F9"}, "F9", 0), (std::vector<int>{cmtHotkeyPressed, cmtSetHotkeys}));

    // No hot key text: the parameter hot key alone.
    SetHotkeys("", 6);
    EXPECT_TRUE(keys.Free("F9", 0));
    EXPECT_FALSE(keys.Free("period", ControlMask | Mod1Mask));
    EXPECT_EQ(Press({"Control_L", "Alt_L", "period"}, "", 6),
              (std::vector<int>{cmtParameterHotkeyPressed, cmtSetHotkeys}));
}

class TrayKeysNoticeTest : public TrayKeysTest {
protected:
    void SetUp() override
    {
        realNotices = true;
        TrayKeysTest::SetUp();
    }
    static QMessageBox* Notice()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
        return nullptr;
    }
};

TEST_F(TrayKeysNoticeTest, AHotKeyAnotherProgramHoldsIsToldWithoutHoldingUpTheTray)
{
    keys.Hold("j", ControlMask | Mod1Mask);
    // Answered while the notice shows: it does not wait for the operator.
    SetHotkeys("J", 3);
    ASSERT_TRUE(PumpQtUntil([&] { return Notice() != nullptr; }, 5000));
    QMessageBox* box = Notice();
    EXPECT_EQ(box->windowTitle().toStdString(), "Vuq");
    EXPECT_EQ(box->text().toStdString(), "Ctrl+Alt+J couldn't be assigned to a hotkey.");
    EXPECT_FALSE(box->isModal());
    PumpQtFor(300);
    const std::string folder = TestOutputFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(folder + "/notice.png")));
    box->close();
    EXPECT_TRUE(log.Contains("Ctrl+Alt+J couldn't be assigned to a hotkey."));
    EXPECT_FALSE(log.Contains("HotKey \"Ctrl+Alt+J\" Assigned"));
    EXPECT_TRUE(log.Contains("ParameterHotKey \"Ctrl+Alt+.\" Assigned"));
    EXPECT_EQ(ZTrayFormProbe(*form).State(), tsReady);
}

TEST_F(TrayKeysTest, AHotKeyAnotherProgramHoldsIsToldAndTheTrayGoesOn)
{
    keys.Hold("j", ControlMask | Mod1Mask);
    SetHotkeys("J", 3);
    ASSERT_TRUE(PumpQtUntil([&] { return !messages.empty(); }, 5000));
    EXPECT_EQ(messages, std::vector<std::string>{"Vuq: Ctrl+Alt+J couldn't be assigned to a hotkey."});
    // The tray goes on without it: the parameter hot key still works.
    EXPECT_EQ(Press({"Control_L", "Alt_L", "period"}, "", 0),
              (std::vector<int>{cmtParameterHotkeyPressed, cmtSetHotkeys}));
    EXPECT_FALSE(log.Contains("HotKey \"Ctrl+Alt+J\" Assigned"));
    EXPECT_TRUE(log.Contains("ParameterHotKey \"Ctrl+Alt+.\" Assigned"));
    // A text that names no key: nothing registered, nothing told.
    messages.clear();
    SetHotkeys("NoSuchKey", 2);
    PumpQtFor(200);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(ZTrayFormProbe(*form).State(), tsReady);
}

}  // namespace
