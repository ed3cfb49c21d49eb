// Whether a file or folder may be trusted to hold what a privileged program runs: it belongs to the
// expected account and nobody else may change it.
#pragma once

#include <sys/types.h>

#include <string>

namespace plat {

// True when the path (not followed if it is a symbolic link) is a folder or regular file owned by owner
// and writable neither by its group nor by others; otherwise false with a sentence in error.
bool TrustedPath(const std::string& path, uid_t owner, std::string& error);
class RegularFile;
// The same test on a file already open (path names it in the error).
bool TrustedFile(const RegularFile& file, const std::string& path, uid_t owner, std::string& error);
class FolderHandle;
// Whether a folder already open may hold what this program writes: it belongs to the program's effective
// account or to root, and others may not write in it; otherwise false with a sentence in error (path names
// it there).
bool OwnedFolder(const FolderHandle& folder, const std::string& path, std::string& error);
// Whether the program runs with root's rights (its effective account).
bool RunningAsRoot();
// The program's effective account.
uid_t EffectiveUser();

}  // namespace plat
