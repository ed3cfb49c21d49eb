#include "platform/OperatorNotices.h"

#include <cstdio>
#include <ctime>

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/TextEscape.h"

namespace plat {

FileOperatorNotices::FileOperatorNotices(std::string filePath, std::function<void(const std::string&)> log)
    : path_(std::move(filePath)), log_(std::move(log))
{
}

void FileOperatorNotices::Show(const std::string& title, const std::string& text)
{
    if (log_) log_("Operator notice \"" + EscapeText(title) + "\": " + EscapeText(text));
    const std::string line = UtcTimestamp(CurrentClock().WallNs()) + "\t" + EscapeText(title) + "\t" +
                             EscapeText(text) + "\n";
    // AppendToFile never waits: a FIFO or device planted at the path is refused, a file locked by
    // another writer fails at once, and a line is never left half written.
    bool recorded = AppendToFile(path_, line);
    // The run folder may not exist yet.
    if (!recorded && MakeFolders(ParentFolder(path_), 0755)) recorded = AppendToFile(path_, line);
    if (!recorded && log_) log_("Operator notice not recorded in " + path_);
}

std::string OperatorNoticeFile(const std::string& runFolder) { return runFolder + "/operator-notices"; }

}  // namespace plat
