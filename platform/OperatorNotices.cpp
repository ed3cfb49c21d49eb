#include "platform/OperatorNotices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/TextEscape.h"

namespace plat {

FileOperatorNotices::FileOperatorNotices(std::string filePath, std::function<void(const std::string&)> log)
    : path_(std::move(filePath)), log_(std::move(log))
{
}

void FileOperatorNotices::Show(const std::string& title, const std::string& text)
{
    if (log_) log_("Operator notice \"" + EscapeText(title) + "\": " + EscapeText(text));
    const std::string line =
        UtcTimestamp(CurrentClock().WallNs()) + "\t" + EscapeText(title) + "\t" + EscapeText(text) + "\n";
    // One write of a whole line to a file opened for appending: lines of several writers never mix,
    // and O_NONBLOCK keeps a FIFO or a stuck device planted at the path from holding the caller.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path_.c_str(), flags, 0640);
    std::string ignored;
    if (fd < 0 && errno == ENOENT && MakeFolders(ParentFolder(path_), 0755, ignored))
        fd = ::open(path_.c_str(), flags, 0640);
    if (fd < 0) {
        if (log_) log_("Operator notice not recorded in " + path_);
        return;
    }
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) && log_)
        log_("Operator notice not recorded in " + path_);
    ::close(fd);
}

std::string OperatorNoticeFile(const std::string& runFolder) { return runFolder + "/operator-notices"; }

}  // namespace plat
