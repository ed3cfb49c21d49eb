#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

SharedLibrary::~SharedLibrary()
{
    if (handle_) ::dlclose(handle_);
}

int SharedLibrary::Open(const std::string& path, bool keepLoaded)
{
    error_.clear();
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
    ::close(fd);
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepLoaded ? RTLD_NODELETE : 0));
    if (!handle_) {
        const char* text = ::dlerror();
        error_ = text ? text : "the library does not load";
        return ENOEXEC;
    }
    return 0;
}

void* SharedLibrary::Symbol(const std::string& name) const
{
    return handle_ ? ::dlsym(handle_, name.c_str()) : nullptr;
}

}  // namespace plat
