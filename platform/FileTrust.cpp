#include "platform/FileTrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FolderHandle.h"
#include "platform/RegularFile.h"

namespace plat {

namespace {

bool TrustedStatus(const struct stat& st, const std::string& path, uid_t owner, std::string& error)
{
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        error = path + " is neither a folder nor a regular file";
        return false;
    }
    if (st.st_uid != owner) {
        error = path + " belongs to user " + std::to_string(st.st_uid) + ", not " + std::to_string(owner);
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        error = path + " may be changed by other users";
        return false;
    }
    return true;
}

}  // namespace

bool TrustedPath(const std::string& path, uid_t owner, std::string& error)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return TrustedStatus(st, path, owner, error);
}

bool TrustedFile(const RegularFile& file, const std::string& path, uid_t owner, std::string& error)
{
    struct stat st {};
    if (int e = file.Status(st); e != 0) {
        error = path + ": " + std::strerror(e);
        return false;
    }
    return TrustedStatus(st, path, owner, error);
}

bool OwnedFolder(const FolderHandle& folder, const std::string& path, std::string& error)
{
    struct stat st {};
    if (int e = folder.Status(st); e != 0) {
        error = path + ": " + std::strerror(e);
        return false;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        error = path + " belongs to user " + std::to_string(st.st_uid) + ", neither this program's account (" +
                std::to_string(::geteuid()) + ") nor root";
        return false;
    }
    if (st.st_mode & S_IWOTH) {
        error = path + " may be written by any user";
        return false;
    }
    return true;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

uid_t EffectiveUser() { return ::geteuid(); }

}  // namespace plat
