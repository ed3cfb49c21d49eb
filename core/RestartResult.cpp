#include "core/RestartResult.h"

#include <cerrno>
#include <cstring>

#include "core/Format.h"
#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "platform/TextEscape.h"

namespace {

// The first line, control characters replaced, within the bound.
std::string ResultLine(const std::string& text)
{
    return plat::ReplaceControlCharacters(text.substr(0, std::min(text.find('\n'), kMaxRestartResult - 1)), '?');
}

}  // namespace

bool WriteRestartResult(const std::string& path, const std::string& text, std::string& error)
{
    plat::ReplaceOptions options;
    options.mode = 0644;
    return plat::ReplaceFile(path, ResultLine(text) + "\n", options, error);
}

std::optional<std::string> TakeRestartResult(const std::string& path, uid_t owner, std::string& why)
{
    why.clear();
    std::string text;
    struct stat info {};
    if (const int e = plat::ReadWholeFile(path, text, kMaxRestartResult, &info); e != 0) {
        if (e != ENOENT) why = Format("%s cannot be read: %s", path.c_str(), std::strerror(e));
        return std::nullopt;
    }
    if (info.st_uid != owner || (info.st_mode & 022) != 0) {
        why = Format("%s is refused: it belongs to user %d or may be changed by others", path.c_str(),
                     static_cast<int>(info.st_uid));
        return std::nullopt;
    }
    plat::DeleteRegularFile(path);
    return ResultLine(text);
}
