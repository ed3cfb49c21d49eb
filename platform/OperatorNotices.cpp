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
