#include "tray/TrayKeyboard.h"

#include <chrono>
#include <thread>
#include <utility>

#include "core/Format.h"
#include "core/_VuqClasses.h"
#include "core/_VuqConsole.h"

namespace {

constexpr std::size_t kShortestTyped = 5;  // shorter texts give Escape alone
constexpr int kFocusPollMs = 20;
const char* const kParameterHotKeyText = "Ctrl+Alt+.";
const char* const kNoticeTitle = "Vuq";

void Log(const std::string& text, int level) { WriteLog("Main", text, level); }

std::vector<XKeyStroke> Press(plat::KeySymbol key) { return {{key, true}, {key, false}}; }

std::vector<XKeyStroke> Shifted(plat::KeySymbol key)
{
    return {{plat::kKeyShift, true}, {key, true}, {key, false}, {plat::kKeyShift, false}};
}

}  // namespace

// The keys are those of a US keyboard, each named by its unshifted symbol.
std::vector<XKeyStroke> KeyStrokesOf(char c)
{
    switch (c) {
    case ' ': return Press(' ');
    case '%': return Shifted('5');
    case '*': return Shifted('8');
    case '^': return Shifted('6');
    case '+': return Press(plat::kKeyKeypadAdd);
    case ',':
    case '-':
    case '.':
    case '/':
    case ';':
    case '=': return Press(static_cast<unsigned char>(c));
    case ':': return Shifted(';');
    case '<': return Shifted(',');
    case '>': return Shifted('.');
    case '?': return Shifted('/');
    default: break;
    }
    if (c >= '0' && c <= '9') return Press(static_cast<unsigned char>(c));
    if (c >= 'a' && c <= 'z') return Press(static_cast<unsigned char>(c));
    if (c >= 'A' && c <= 'Z') return Shifted(static_cast<unsigned char>(c - 'A' + 'a'));
    return {};
}

std::string TypeInto(plat::KeyTypingDisplay& display, std::uint32_t window, const std::string& keys,
                     const std::function<void(int milliseconds)>& pumpFor)
{
    const int size = static_cast<int>(keys.size());
    const int handle = static_cast<int>(window);
    const std::string notShown = Format("%d bytes (not shown)", size);
    if (window == 0) {
        Log(Format("injecting %d bytes.  target is zero", size), llInfo);
        Log(Format("injecting data \"%s\" target is zero", notShown.c_str()), llSensitive);
    } else {
        Log(Format("injecting %d bytes.  target is %d $%8.8X", size, handle, window), llInfo);
        Log(Format("injecting data \"%s\" into window %d $%8.8X", notShown.c_str(), handle, window), llSensitive);
        display.BringToFront(window);
        TDeadline deadline;
        SetDeadlineMs(deadline, kFocusWaitMs);
        while (!display.FocusWithin(window) && !DeadlinePassed(deadline)) {
            pumpFor(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(kFocusPollMs));
        }
    }

    // Each group of key events goes out only while the focus is in the target; done: the characters dealt
    // with before it.
    const auto typed = [&](const std::vector<XKeyStroke>& strokes, int done) {
        if (window != 0 && !display.FocusWithin(window)) {
            Log(Format("the input focus is not in window %d $%8.8X: %d of %d bytes and the closing key not typed",
                       handle, window, size - done, size),
                llError);
            return false;
        }
        for (const XKeyStroke& s : strokes)
            if (!display.Key(s.Key, s.Down))
                Log(Format("no key of the keyboard map types symbol $%4.4X", s.Key), llError);
        display.Sync();
        return true;
    };
    const auto failed = [&](int done) {
        return done == 0 ? Format("The POS window did not take the input focus within %d s: nothing was typed.",
                                  kFocusWaitMs / 1000)
                         : Format("The POS window lost the input focus: %d of %d characters were typed, without Enter.",
                                  done, size);
    };
    if (keys.size() < kShortestTyped) return typed(Press(plat::kKeyEscape), size) ? std::string() : failed(0);
    for (int i = 0; i < size; ++i) {
        const std::vector<XKeyStroke> strokes = KeyStrokesOf(keys[static_cast<std::size_t>(i)]);
        if (strokes.empty()) continue;
        if (!typed(strokes, i)) return failed(i);
        pumpFor(0);
    }
    return typed(Press(plat::kKeyReturn), size) ? std::string() : failed(size);
}

ZTrayKeyboard::ZTrayKeyboard(plat::OperatorNotices& notices, std::function<void(bool parameter)> pressed,
                             std::function<void(int milliseconds)> pumpFor)
    : FNotices(notices), FPressed(std::move(pressed)), FPumpFor(std::move(pumpFor))
{
    if (FDisplay.Fd() < 0) return;
    FNotifier = std::make_unique<QSocketNotifier>(FDisplay.Fd(), QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { DispatchPresses(); });
}

ZTrayKeyboard::~ZTrayKeyboard()
{
    FNotifier.reset();
    FHotKeys.reset();
    FParameterHotKeys.reset();
}

std::string ZTrayKeyboard::InjectKeys(std::uint32_t window, const std::string& keys)
{
    // Typed keys must reach the window, not a grab of this program's.
    for (plat::HotKeyManager* manager : {FHotKeys.get(), FParameterHotKeys.get()})
        if (manager) manager->Release();
    std::string failure = TypeInto(FDisplay, window, keys, FPumpFor);
    for (plat::HotKeyManager* manager : {FHotKeys.get(), FParameterHotKeys.get()})
        if (manager && !manager->Retake())
            Log(std::string(manager == FHotKeys.get() ? "HotKey" : "ParameterHotKey") +
                    " taken by another program while keys were typed: the tray goes on without it",
                llError);
    DispatchPresses();
    return failure;
}

void ZTrayKeyboard::SetHotkeys(const std::string& keyText, std::int32_t modifier)
{
    SetHotKey(keyText, modifier);
    SetParameterHotKey();
}

void ZTrayKeyboard::SetHotKey(const std::string& text, std::int32_t flags)
{
    std::string modifiers;
    for (const auto& [flag, name] : {std::pair{2, "Ctrl"}, std::pair{1, "Alt"}, std::pair{4, "Shift"}})
        if (flags & flag) modifiers += (modifiers.empty() ? "" : "+") + std::string(name);
    const std::string keyText = text.empty() ? std::string() : modifiers + "+" + text;
    if (plat::IsTypingKey(plat::TextToHotKey(keyText))) {
        Log(Format("HotKey \"%s\" refused: a character key without Ctrl or Alt would be taken from every text typed, "
                   "the token among them",
                   keyText.c_str()),
            llError);
        return Register(FHotKeys, false, std::string());
    }
    Register(FHotKeys, false, keyText);
}

void ZTrayKeyboard::SetParameterHotKey() { Register(FParameterHotKeys, true, kParameterHotKeyText); }

void ZTrayKeyboard::Register(std::unique_ptr<plat::HotKeyManager>& manager, bool parameter, const std::string& keyText)
{
    manager.reset();
    manager = std::make_unique<plat::HotKeyManager>(FDisplay, [this, parameter](plat::HotKeyCode, int) {
        if (FPressed) FPressed(parameter);
    });
    const plat::HotKeyCode code = plat::TextToHotKey(keyText);
    if (keyText.empty() || !code) return DispatchPresses();
    if (manager->AddHotKey(code) >= 0)
        Log(Format("%s \"%s\" Assigned", parameter ? "ParameterHotKey" : "HotKey", keyText.c_str()), llDetail);
    else
        FNotices.Show(kNoticeTitle, plat::HotKeyToText(code) + " couldn't be assigned to a hotkey.");
    DispatchPresses();
}

void ZTrayKeyboard::DispatchPresses()
{
    for (const plat::GrabbedPress& press : FDisplay.TakePresses()) {
        if (FHotKeys && FHotKeys->Dispatch(press)) continue;
        if (FParameterHotKeys) FParameterHotKeys->Dispatch(press);
    }
}
