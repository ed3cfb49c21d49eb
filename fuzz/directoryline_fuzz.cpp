// Directory lines and coded file names as the update server sends them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/BuildManager.h"
#include "core/Errors.h"

namespace {

bool PlainNamePart(const std::string& s)
{
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    XUpdateFileEntry entry;
    try {
        ParseDirectoryLine(entry, text);
        // What was read writes back to a line that reads the same.
        XUpdateFileEntry again;
        ParseDirectoryLine(again, FormatDirectoryLine(entry));
        if (again.Name != entry.Name || again.Stamp != entry.Stamp || again.Size != entry.Size) std::abort();
    } catch (const EConvertError&) {
    }

    DecodeUpdateFileName(text);
    // A plain name with a short extension comes back from its coded form.
    const std::size_t dot = text.find('.');
    const std::string base = text.substr(0, dot), ext = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (PlainNamePart(base) && PlainNamePart(ext) &&
        (dot == std::string::npos || (!ext.empty() && ext.size() <= 3 && ext != "tz")) &&
        DecodeUpdateFileName(EncodeUpdateFileName(text)) != text)
        std::abort();
    return 0;
}
