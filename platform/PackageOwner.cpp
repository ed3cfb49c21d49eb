#include "platform/PackageOwner.h"

#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "platform/MachineFolders.h"
#include "platform/Paths.h"

namespace plat {

namespace {

constexpr std::size_t kListLimit = 64 * 1024 * 1024;
const std::string kListSuffix = ".list";

}  // namespace

std::string PackageOwning(const std::string& machineRoot, const std::string& path)
{
    std::string root = machineRoot;
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (!root.empty() && !IsPathUnder(path, root)) return std::string();
    const std::string listed = "\n" + path.substr(root.size()) + "\n";
    const std::string folder = RootedPath(machineRoot, "var/lib/dpkg/info");
    for (const FolderEntry& entry : ListFolder(folder)) {
        const std::string& name = entry.Name;
        if (!entry.IsRegular || name.size() <= kListSuffix.size() ||
            name.compare(name.size() - kListSuffix.size(), kListSuffix.size(), kListSuffix) != 0)
            continue;
        std::string text;
        if (ReadWholeFile(folder + "/" + name, text, kListLimit) != 0) continue;
        // Every line, the first and the last one too, between line feeds.
        if (("\n" + text + "\n").find(listed) != std::string::npos)
            return name.substr(0, name.size() - kListSuffix.size());
    }
    return std::string();
}

}  // namespace plat
