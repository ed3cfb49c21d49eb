#include "platform/MachineFolders.h"

namespace plat {

std::string RootedPath(const std::string& machineRoot, const std::string& relative)
{
    std::string root = machineRoot;
    while (!root.empty() && root.back() == '/') root.pop_back();
    std::size_t start = relative.find_first_not_of('/');
    return root + "/" + (start == std::string::npos ? std::string() : relative.substr(start));
}

std::string ConfigFolder(const std::string& machineRoot) { return RootedPath(machineRoot, "etc/vuq"); }

std::string RunFolder(const std::string& machineRoot) { return RootedPath(machineRoot, "run/vuq"); }

}  // namespace plat
