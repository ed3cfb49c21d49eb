#include "platform/Paths.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/TextCase.h"

namespace plat {

namespace {

std::vector<std::string> SplitComponents(const std::string& text)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : text + "/") {
        if (c == '/' || c == '\\') {
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

std::string Join(const std::string& base, const std::vector<std::string>& parts, std::size_t from)
{
    std::string out = base == "/" ? "" : base;
    for (std::size_t i = from; i < parts.size(); ++i) out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

}  // namespace

std::string ProgramPath()
{
    static const std::string path = [] {
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        return n <= 0 ? std::string("/") : std::string(buf, static_cast<std::size_t>(n));
    }();
    return path;
}

std::string ProgramFolder()
{
    const std::string exe = ProgramPath();
    std::size_t slash = exe.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : exe.substr(0, slash);
}

std::string MachineRoot()
{
    const char* root = std::getenv("VUQ_ROOT");
    if (!root || !*root) return "/";
    std::string base = "/";
    if (root[0] != '/') {  // a relative root is taken from the current folder
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) base = cwd;
    }
    return Join(Join("/", SplitComponents(base), 0), SplitComponents(root), 0);
}

std::string MachinePath(const std::string& relative) { return Join(MachineRoot(), SplitComponents(relative), 0); }

std::optional<std::string> MapPathText(const std::string& text)
{
    std::vector<std::string> parts = SplitComponents(text);
    for (const std::string& p : parts)
        if (p == "..") return std::nullopt;

    if (!text.empty() && text[0] == '/') return Join("/", parts, 0);

    // A drive path: "X:" followed by a separator. Only the default installation folder maps.
    bool drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
                 (text[2] == '\\' || text[2] == '/');
    if (!drive) return std::nullopt;
    std::vector<std::string> install = SplitComponents(kWindowsInstallFolder);
    if (parts.size() < install.size()) return std::nullopt;
    for (std::size_t i = 0; i < install.size(); ++i)
        if (!SameTextIgnoringCase(parts[i], install[i])) return std::nullopt;
    return Join(ProgramFolder(), parts, install.size());
}

bool IsPathUnder(const std::string& path, const std::string& folder)
{
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

}  // namespace plat
