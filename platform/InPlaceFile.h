// A regular file with a single name, opened for reading and writing through its folder, so that it can be
// renamed within that folder without ever replacing another file, overwritten in place, flushed to the
// disk and deleted, each time as the same file that was opened: a name that meanwhile holds another file
// is never renamed over nor deleted.
//
// Every operation returns 0 or an errno value. Not for use from several threads at once. Write and SyncData
// may be overridden by a class that watches them (and calls these).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

namespace plat {

class InPlaceFile {
public:
    InPlaceFile() = default;
    virtual ~InPlaceFile();
    InPlaceFile(const InPlaceFile&) = delete;
    InPlaceFile& operator=(const InPlaceFile&) = delete;

    // Opens the path; the name itself is never followed when it is a symbolic link (ELOOP). Refused:
    // anything but a regular file (EINVAL for a folder, device, FIFO or socket), and a file with more than
    // one name (EMLINK), whose content would live on under its other names.
    int Open(const std::string& path);
    // Gives the file another name in its folder (a bare name); EEXIST when that name is taken.
    int RenameTo(const std::string& name);
    // The size when it was opened.
    std::int64_t Size() const { return size_; }
    // Positions the file at its start.
    int Rewind();
    // Writes all of the bytes at the current position.
    virtual int Write(const void* data, std::size_t size);
    // Waits until the file's data has reached the disk.
    virtual int SyncData();
    int Close();
    // Removes the file's current name (also after Close).
    int Delete();

    // The folder part of the path as opened ("" for a bare name, else ending in "/") and the current name.
    const std::string& Folder() const { return folder_; }
    const std::string& Name() const { return name_; }

private:
    // 0 when the folder's entry of that name is this file.
    int CheckSameFile(const std::string& name) const;

    UniqueFd folderFd_, fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::int64_t size_ = 0;
    std::string folder_, name_;
};

}  // namespace plat
