// The launcher's readers of outside text over arbitrary bytes: its settings file, and the window titles any
// program on the display may set (cut to a number of characters, upper-cased for the search). None may
// crash; a value read is a piece of the text, and a cut title is a beginning of the title.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/IniFile.h"
#include "platform/TextCase.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const plat::IniFile settings = plat::IniFile::FromText(text);
    const std::string name = settings.ReadString("VUQLaunch", "WindowName", "\x01");
    if (name != "\x01" && text.find(name) == std::string::npos) std::abort();

    const std::size_t count = size == 0 ? 0 : data[0];
    const std::string cut = plat::FirstCharacters(text, count);
    if (text.compare(0, cut.size(), cut) != 0 || cut.size() > text.size()) std::abort();
    if (plat::FirstCharacters(text, text.size()) != text) std::abort();
    const std::string upper = plat::UpperCaseText(cut);
    if (upper.empty() != cut.empty()) std::abort();
    return 0;
}
