// What the main form asks of the tray's keyboard helpers: type keys into a window and register hot keys.
// On an X display they are ZTrayKeyboard's (TrayKeyboard.h); without one (the offscreen platform),
// ZUnavailableKeys types nothing and registers nothing, writing one line for each request.
//
// InjectKeys answers whether the text was typed whole: empty when it was, otherwise the reason for the
// operator (what was typed of it, and why the rest was not), which the answer to INJECT KEYS carries.
#pragma once

#include <cstdint>
#include <string>

class XTrayKeys {
public:
    virtual ~XTrayKeys() = default;
    // Types the keys into the window (0: the window with the keyboard focus); empty when typed whole,
    // otherwise why not.
    virtual std::string InjectKeys(std::uint32_t window, const std::string& keys) = 0;
    virtual void SetHotkeys(const std::string& keyText, std::int32_t modifier) = 0;
};

class ZUnavailableKeys : public XTrayKeys {
public:
    std::string InjectKeys(std::uint32_t window, const std::string& keys) override;
    void SetHotkeys(const std::string& keyText, std::int32_t modifier) override;
};
