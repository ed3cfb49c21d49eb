// A shared library loaded at run time by its absolute path, with every symbol bound at once (RTLD_NOW), and
// kept loaded for the object's life, or (keepLoaded) for the process's: a library whose own process-wide
// state (its threads' bookkeeping, its run-time's pools) is never freed must not be unloaded while the
// program runs on.
#pragma once

#include <string>

namespace plat {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // 0 when loaded; otherwise an errno value: the one of opening the file (ENOENT when there is none,
    // EACCES ...), EINVAL for a path that is not absolute, ENOEXEC for a file that opens but does not load
    // (another width, not a library, a missing dependency). Error() then holds the loader's own text.
    int Open(const std::string& path, bool keepLoaded = false);
    // After an Open that gave ENOEXEC: the file is an ELF file of the other width (class) than this
    // program's, which no loader of this program can take.
    bool OtherWidth() const { return otherWidth_; }
    bool IsOpen() const { return handle_ != nullptr; }
    // The address of the exported symbol; nullptr when there is none.
    void* Symbol(const std::string& name) const;
    const std::string& Error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
    bool otherWidth_ = false;
};

}  // namespace plat
