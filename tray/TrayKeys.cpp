#include "tray/TrayKeys.h"

#include "core/Format.h"
#include "core/_VuqConsole.h"

namespace {

void Log(const std::string& text) { WriteLog("Main", text, llError); }

}  // namespace

std::string ZUnavailableKeys::InjectKeys(std::uint32_t window, const std::string& keys)
{
    Log(Format("%d keys (not shown) for window $%8.8X not typed: keys are typed only on an X display",
               static_cast<int>(keys.size()), window));
    return "Nothing was typed: the tray cannot type keys on this display.";
}

void ZUnavailableKeys::SetHotkeys(const std::string& keyText, std::int32_t modifier)
{
    Log(Format("Hot key \"%s\" (modifier %d) not registered: hot keys exist only on an X display", keyText.c_str(),
               modifier));
}
