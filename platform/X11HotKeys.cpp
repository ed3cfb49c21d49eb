#include "platform/X11HotKeys.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "platform/TextCase.h"

namespace plat {

namespace {

struct XKeyName {
    const char* Name;
    KeySymbol Key;
};

// The named keys; the first name of a key is its text.
constexpr XKeyName kKeyNames[] = {
    {"Space", 0x0020},  {"Enter", 0xFF0D},  {"Return", 0xFF0D},    {"Tab", 0xFF09},  {"Esc", 0xFF1B},
    {"Escape", 0xFF1B}, {"BkSp", 0xFF08},   {"Backspace", 0xFF08}, {"Ins", 0xFF63},  {"Insert", 0xFF63},
    {"Del", 0xFFFF},    {"Delete", 0xFFFF}, {"Home", 0xFF50},      {"End", 0xFF57},  {"PgUp", 0xFF55},
    {"PageUp", 0xFF55}, {"PgDn", 0xFF56},   {"PageDown", 0xFF56},  {"Left", 0xFF51}, {"Up", 0xFF52},
    {"Right", 0xFF53},  {"Down", 0xFF54},
};
constexpr KeySymbol kF1 = 0xFFBE;

struct XModifierName {
    const char* Name;
    unsigned Mask;
};
constexpr XModifierName kModifierNames[] = {{"Ctrl", kModifierControl},
                                            {"Alt", kModifierAlt},
                                            {"Shift", kModifierShift}};

KeySymbol KeyOfName(const std::string& name)
{
    if (name.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(name[0]);
        if (c <= 0x20 || c >= 0x7F) return 0;
        // A key is named by the symbol of its unshifted level: letters as small letters.
        return static_cast<KeySymbol>(std::tolower(c));
    }
    for (const XKeyName& k : kKeyNames)
        if (SameTextIgnoringCase(name, k.Name)) return k.Key;
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
        int number = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(name[i])) || i > 2) return 0;
            number = number * 10 + (name[i] - '0');
        }
        if (name[1] != '0' && number >= 1 && number <= 24) return kF1 + static_cast<KeySymbol>(number - 1);
    }
    return 0;
}

}  // namespace

HotKeyCode TextToHotKey(const std::string& text)
{
    if (text.empty()) return {};
    // The key is after the last "+", unless the text ends in "++": then "+" is the key.
    const bool plusKey = text.size() >= 2 && text.compare(text.size() - 2, 2, "++") == 0;
    const std::size_t cut = plusKey ? text.size() - 2 : text.rfind('+');
    const std::string key = cut == std::string::npos ? text : text.substr(cut + 1);
    HotKeyCode code;
    code.Key = KeyOfName(key);
    if (!code) return {};
    std::size_t start = 0;
    const std::size_t end = cut == std::string::npos ? 0 : cut;
    if (end == 0) return code;  // the bare key, with or without a leading "+"
    while (start <= end) {
        std::size_t plus = text.find('+', start);
        if (plus == std::string::npos || plus > end) plus = end;
        const std::string name = text.substr(start, plus - start);
        unsigned mask = 0;
        for (const XModifierName& m : kModifierNames)
            if (SameTextIgnoringCase(name, m.Name)) mask = m.Mask;
        if (mask == 0) return {};
        code.Modifiers |= mask;
        start = plus + 1;
    }
    return code;
}

std::string HotKeyToText(HotKeyCode code)
{
    if (!code) return {};
    std::string text;
    for (const XModifierName& m : kModifierNames)
        if (code.Modifiers & m.Mask) text += std::string(m.Name) + "+";
    if (code.Key > 0x20 && code.Key < 0x7F) {
        text += static_cast<char>(std::toupper(static_cast<int>(code.Key)));
        return text;
    }
    if (code.Key >= kF1 && code.Key < kF1 + 24) {
        char name[8];
        std::snprintf(name, sizeof name, "F%u", static_cast<unsigned>(code.Key - kF1 + 1));
        return text + name;
    }
    for (const XKeyName& k : kKeyNames)
        if (k.Key == code.Key) return text + k.Name;
    return text + "?";
}

HotKeyManager::HotKeyManager(KeyboardDisplay& display, PressedFn pressed)
    : display_(display), pressed_(std::move(pressed))
{
}

bool IsTypingKey(HotKeyCode code)
{
    return code.Key >= 0x20 && code.Key < 0x7F && (code.Modifiers & ~kModifierShift) == 0;
}

HotKeyManager::~HotKeyManager() { Release(); }

void HotKeyManager::Release()
{
    if (released_) return;
    for (const HotKeyCode& code : keys_) display_.Ungrab(code.Key, code.Modifiers);
    released_ = true;
}

bool HotKeyManager::Retake()
{
    if (!released_) return true;
    released_ = false;
    bool all = true;
    // A combination another program took meanwhile keeps its index, and no press is reported for it.
    for (HotKeyCode& code : keys_)
        if (code && !display_.Grab(code.Key, code.Modifiers)) code = HotKeyCode{}, all = false;
    return all;
}

int HotKeyManager::AddHotKey(HotKeyCode code)
{
    if (!code || !display_.Grab(code.Key, code.Modifiers)) return -1;
    keys_.push_back(code);
    return static_cast<int>(keys_.size()) - 1;
}

bool HotKeyManager::Dispatch(const GrabbedPress& press)
{
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i].Key != press.Symbol || keys_[i].Modifiers != press.Modifiers) continue;
        if (pressed_) pressed_(keys_[i], static_cast<int>(i));
        return true;
    }
    return false;
}

}  // namespace plat
