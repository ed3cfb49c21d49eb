#include "platform/OperatorNotices.h"

#include <cstdio>
#include <ctime>

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/TextEscape.h"

namespace plat {

namespace {

std::string UtcStamp(std::int64_t wallNs)
{
    std::time_t seconds = static_cast<std::time_t>(wallNs / 1000000000);
    std::tm t{};
    gmtime_r(&seconds, &t);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

}  // namespace

FileOperatorNotices::FileOperatorNotices(std::string filePath, std::function<void(const std::string&)> log)
    : path_(std::move(filePath)), log_(std::move(log))
{
}

void FileOperatorNotices::Show(const std::string& title, const std::string& text)
{
    if (log_) log_("Operator notice \"" + EscapeText(title) + "\": " + EscapeText(text));
    const std::string line =
        UtcStamp(CurrentClock().WallNs()) + "\t" + EscapeText(title) + "\t" + EscapeText(text) + "\n";
    // AppendToFile never waits: a FIFO or device planted at the path is refused, a file locked by
    // another writer fails at once, and a line is never left half written.
    bool recorded = AppendToFile(path_, line);
    // The run folder may not exist yet.
    if (!recorded && MakeFolders(ParentFolder(path_), 0755)) recorded = AppendToFile(path_, line);
    if (!recorded && log_) log_("Operator notice not recorded in " + path_);
}

std::string OperatorNoticeFile(const std::string& runFolder) { return runFolder + "/operator-notices"; }

}  // namespace plat
