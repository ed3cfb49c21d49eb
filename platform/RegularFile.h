// A file opened for reading only when it is a regular file: never through a symbolic link at its last
// component, and never blocking on a FIFO or a device, since the name may come from outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

struct stat;

namespace plat {

class RegularFile {
public:
    RegularFile() = default;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // 0 when open, else an errno value: ENOENT when there is no such name, ELOOP for a symbolic link,
    // EINVAL for anything that is not a regular file (folder, FIFO, device, socket).
    int Open(const std::string& path);
    void Close();
    bool IsOpen() const { return static_cast<bool>(fd_); }
    std::int64_t Size() const;
    // The file's status as opened: 0, or an errno value.
    int Status(struct stat& st) const;
    // Up to n bytes; 0 at the end of the file, -1 on a read error.
    long Read(void* buffer, std::size_t n);
    // Takes an exclusive lock (flock) on the open file without waiting: 0, EWOULDBLOCK while another
    // holder has one, or another errno value. Released by Close.
    int LockExclusive();

private:
    UniqueFd fd_;
};

}  // namespace plat
