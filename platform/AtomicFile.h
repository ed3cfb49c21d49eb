// Whole-file reads and atomic replacement of small files (registry, pid and status files): a reader sees
// either the old content or the new one, never a part of a write.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace plat {

struct ReplaceOptions {
    mode_t mode = 0644;
    // fsync the file before the rename and the folder after it (content that must survive a power cut).
    bool durable = true;
    // The temporary file; empty means a name unique to this process beside the target. A fixed name
    // must only be used under a lock that all writers take: a leftover one is removed first.
    std::string tempPath;
    // When not negative, the file's modification time (ns since 1970 UTC), set before the rename.
    std::int64_t modifiedNs = -1;
};

// Writes content to a temporary file and renames it over path. Running as root, the file is made
// root-owned. False with a reason in error on failure; the target is then unchanged.
bool ReplaceFile(const std::string& path, std::string_view content, const ReplaceOptions& options, std::string& error);

// Reads a whole regular file (no symbolic link followed). Returns 0 or the errno of the failure;
// EFBIG when it is longer than limit. info, when given, receives the file's status as opened.
int ReadWholeFile(const std::string& path, std::string& out, std::size_t limit, struct stat* info = nullptr);

// MakeFolders (platform/Files.h) with a reason in error on failure.
bool MakeFolders(const std::string& path, mode_t mode, std::string& error);

// An exclusive lock (flock) on a lock file, held for the object's lifetime; the file is created 0600
// (root-owned when running as root). Waits while another holder has it.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return static_cast<bool>(fd_); }
    const std::string& Error() const { return error_; }

private:
    UniqueFd fd_;
    std::string error_;
};

// The folder part of a path ("." for a bare name, "/" for a name in the root).
std::string ParentFolder(const std::string& path);

// "<what> <path>: <system error text>".
std::string FileErrorText(const std::string& what, const std::string& path, int error);

}  // namespace plat
