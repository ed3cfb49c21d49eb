// A folder held open, whose entries are named relative to it: a link or a rename of the path above cannot
// move an operation elsewhere once the folder is open, and no link is followed at any name used here.
#pragma once

#include <string>

namespace plat {

// A bare file name: not empty, not "." or "..", at most 255 bytes, and without '/', '\' or control
// characters (bytes below 0x20 and 0x7F).
bool IsBareName(const std::string& name);

enum class EntryKind { Missing, Regular, Other };

class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Opens the folder at path (a link as its last component is not followed): 0 or an errno value.
    int Open(const std::string& path);
    // Opens the subfolder name of an open folder, never through a link: 0 or an errno value.
    int OpenSub(const FolderHandle& parent, const std::string& name);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // What the name is in this folder (a link counts as Other; a name that cannot be examined too).
    EntryKind Kind(const std::string& name) const;
    // Renames from to to inside this folder; EEXIST when to exists already (nothing is replaced): 0 or an
    // errno value.
    int RenameNoReplace(const std::string& from, const std::string& to) const;
    // Removes the name (not a folder): 0 or an errno value.
    int Unlink(const std::string& name) const;

private:
    int fd_ = -1;
};

}  // namespace plat
