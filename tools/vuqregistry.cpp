// Sets a value in the registry of a machine root, as an installer or an administrator does.
//   vuqregistry <root> <key> <name> sz <text>
//   vuqregistry <root> <key> <name> dword <number>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Registry.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: vuqregistry <root> <key> <name> sz <text>\n"
                 "       vuqregistry <root> <key> <name> dword <number>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) return Usage();
    const std::string root = argv[1], key = argv[2], name = argv[3], type = argv[4], value = argv[5];
    plat::FileRegistry registry(plat::RegistryFilePath(root));
    plat::RegResult result;
    if (type == "sz") {
        result = registry.WriteString(key, name, value);
    } else if (type == "dword") {
        char* end = nullptr;
        const unsigned long number = std::strtoul(value.c_str(), &end, 0);
        if (value.empty() || *end != '\0' || value[0] == '-' || number > 0xFFFFFFFFul) {
            std::fprintf(stderr, "vuqregistry: not a number of 32 bits: %s\n", value.c_str());
            return 2;
        }
        result = registry.WriteDword(key, name, static_cast<std::uint32_t>(number));
    } else {
        return Usage();
    }
    if (!result.Ok()) std::fprintf(stderr, "vuqregistry: %s\n", result.error.c_str());
    return result.Ok() ? 0 : 1;
}
