// One running instance of a program per machine root: an exclusive flock on a lock file, held for the
// object's lifetime (the kernel drops it when the process ends, however it ends). The holder writes its pid
// into the file, so a refused second instance can name it. The file is created 0644 (root-owned when
// running as root) in a folder that is made 0755 when missing; a symbolic link there is never followed.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/UniqueFd.h"

namespace plat {

class InstanceLock {
public:
    // Tries once, never waits. Held() tells whether this process has the lock; otherwise Error() says why:
    // who holds it ("held by process <pid>") or what failed.
    explicit InstanceLock(const std::string& path);
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool Held() const { return static_cast<bool>(fd_); }
    const std::string& Error() const { return error_; }
    // The pid the lock file names (the holder's when another process has it); 0 when it names none.
    pid_t Holder() const { return holder_; }

private:
    UniqueFd fd_;
    std::string error_;
    pid_t holder_ = 0;
};

// The lock file of a program in the run folder of a machine root: <root>/run/vuq/<name>.instance (beside the
// service manager's own <name>.lock, which a starting manager holds while the service starts).
std::string InstanceLockPath(const std::string& machineRoot, const std::string& name);

}  // namespace plat
