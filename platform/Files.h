// Small file-system operations with the safety rules the suite needs: appends under an exclusive lock that
// never follow a link, folder listings that do not follow links, deletion of regular files only.
#pragma once

#include <dirent.h>
#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct FolderEntry {
    std::string Name;
    bool IsRegular = false;       // a regular file (not a folder, link, device or pipe)
    bool IsHidden = false;        // the name starts with '.'
    std::int64_t ModifiedNs = 0;  // last modification, ns since 1970 UTC
    std::int64_t Size = 0;        // in bytes
};

// The entries of a folder, without "." and ".."; links are described, not followed. Empty when the folder
// cannot be read.
std::vector<FolderEntry> ListFolder(const std::string& folder);
// The same for a folder stream already open (it is read from where it stands, and left open).
std::vector<FolderEntry> ListOpenFolder(DIR* dir);

// Appends data to a regular file, creating it (mode 0640) when missing. The file is opened with O_APPEND,
// O_CLOEXEC and O_NOFOLLOW and held under an exclusive lock (flock) while it is written; a file locked by
// another holder fails at once. A write that fails part-way is cut back, so the file never keeps half of it.
// When modifiedNs is not negative, the file's modification time is set to it afterwards.
bool AppendToFile(const std::string& path, const std::string& data, std::int64_t modifiedNs = -1);
// The same for a file just opened with AppendFlags (fd negative: false); the descriptor is closed.
bool AppendToOpenFile(int fd, const std::string& data, std::int64_t modifiedNs = -1);
// The flags AppendToFile opens a file with (O_NONBLOCK keeps a pipe put in the file's place from blocking
// the open; it is refused afterwards).
constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

// Creates a file that does not exist yet and writes data to it: a name that exists in any form (a link
// included) is left alone. 0, or the errno value of the failure (EEXIST when the name is taken); a file
// that could not be written whole is removed again.
int CreateNewFile(const std::string& path, const std::string& data, unsigned mode = 0644);

// Deletes the path when it is a regular file (a link is never followed nor deleted).
bool DeleteRegularFile(const std::string& path);

// The permission bits (rwx for owner, group and others) of a regular file, a link not followed; -1 when the
// path is no regular file.
int PermissionBits(const std::string& path);

// The bytes an unprivileged writer may still use on the file system that holds path; false when it cannot
// be asked.
bool FreeBytes(const std::string& path, std::uint64_t& bytes);

// Creates the folder and any missing parents with the given mode; true when the folder exists afterwards.
bool MakeFolders(const std::string& path, unsigned mode = 0750);

// Writes all of the text to standard error (the debugger output of this system) or to standard output.
void WriteStandardError(const std::string& text);
void WriteStandardOutput(const std::string& text);

}  // namespace plat
