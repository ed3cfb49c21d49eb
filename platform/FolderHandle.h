// A folder held open, whose entries are named relative to it: a link or a rename of the path above cannot
// move an operation elsewhere once the folder is open, and no link is followed at any name used here.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/UniqueFd.h"

namespace plat {

// A bare file name: not empty, not "." or "..", at most 255 bytes, and without '/', '\' or control
// characters (bytes below 0x20 and 0x7F).
bool IsBareName(const std::string& name);

enum class EntryKind { Missing, Regular, Other };

class FolderHandle {
public:
    FolderHandle() = default;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Opens the folder at path (a link as its last component is not followed): 0 or an errno value.
    int Open(const std::string& path);
    // Opens the subfolder name of an open folder, never through a link: 0 or an errno value.
    int OpenSub(const FolderHandle& parent, const std::string& name);
    // Opens the folder at an absolute path part by part from "/", each part from the one before it and
    // never through a link, making the parts that are missing with mode: 0 or an errno value (ELOOP or
    // ENOTDIR where a part is a link or no folder).
    int OpenMaking(const std::string& path, unsigned mode = 0750);
    void Close();
    bool IsOpen() const { return static_cast<bool>(fd_); }

    // What the name is in this folder (a link counts as Other; a name that cannot be examined too).
    EntryKind Kind(const std::string& name) const;
    // Renames from to to inside this folder; EEXIST when to exists already (nothing is replaced): 0 or an
    // errno value.
    int RenameNoReplace(const std::string& from, const std::string& to) const;
    // Removes the name (not a folder): 0 or an errno value.
    int Unlink(const std::string& name) const;
    // The folder's own status: 0 or an errno value.
    int Status(struct stat& st) const;
    // Opens the name in this folder with the open flags, never through a link (O_NOFOLLOW is added): a
    // descriptor, or -1 with errno set.
    int OpenFile(const std::string& name, int flags, unsigned mode = 0640) const;
    // Appends data to the regular file name in this folder, as AppendToFile does.
    bool Append(const std::string& name, const std::string& data, std::int64_t modifiedNs = -1) const;
    // The size of the regular file name; 0 when it is missing, -1 when it is anything else.
    std::int64_t FileSize(const std::string& name) const;
    // The entries of the folder, as ListFolder describes them.
    std::vector<FolderEntry> List() const;

private:
    UniqueFd fd_;
};

}  // namespace plat
