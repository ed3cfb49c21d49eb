#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

// An ELF file whose class is not this program's.
bool OfOtherWidth(int fd)
{
    unsigned char ident[EI_NIDENT];
    if (::pread(fd, ident, sizeof ident, 0) != static_cast<ssize_t>(sizeof ident)) return false;
    const unsigned char own = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    return std::memcmp(ident, ELFMAG, SELFMAG) == 0 && ident[EI_CLASS] != ELFCLASSNONE && ident[EI_CLASS] != own;
}

}  // namespace

SharedLibrary::~SharedLibrary()
{
    if (handle_) ::dlclose(handle_);
}

int SharedLibrary::Open(const std::string& path, bool keepLoaded)
{
    error_.clear();
    otherWidth_ = false;
    if (handle_) return 0;
    // A bare or relative name would be searched for along the loader's paths or from the current folder.
    if (path.empty() || path[0] != '/') {
        error_ = "not an absolute path";
        return EINVAL;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        error_ = std::strerror(e);
        return e;
    }
    const bool otherWidth = OfOtherWidth(fd);
    ::close(fd);
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepLoaded ? RTLD_NODELETE : 0));
    if (!handle_) {
        const char* text = ::dlerror();
        error_ = text ? text : "the library does not load";
        otherWidth_ = otherWidth;
        return ENOEXEC;
    }
    return 0;
}

void* SharedLibrary::Symbol(const std::string& name) const
{
    return handle_ ? ::dlsym(handle_, name.c_str()) : nullptr;
}

}  // namespace plat
