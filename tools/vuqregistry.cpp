// Sets a value in the registry of a machine root, as an installer or an administrator does, or prints one.
//   vuqregistry <root> <key> <name> sz <text>
//   vuqregistry <root> <key> <name> dword <number>
//   vuqregistry <root> <key> <name>            prints the value (a DWORD in decimal); exit 1 when it is missing
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ProgramStart.h"
#include "platform/Registry.h"

namespace {

const char kUsage[] =
    "usage: vuqregistry <root> <key> <name> sz <text>\n"
    "       vuqregistry <root> <key> <name> dword <number>\n"
    "       vuqregistry <root> <key> <name>\n"
    "Sets a value in the registry of the machine root <root> (/ on an installed workstation), or prints it.\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    if (argc == 4) {
        plat::FileRegistry registry(plat::RegistryFilePath(argv[1]));
        std::string text;
        std::uint32_t number = 0;
        if (registry.ReadString(argv[2], argv[3], text).Ok())
            std::printf("%s\n", text.c_str());
        else if (registry.ReadDword(argv[2], argv[3], number).Ok())
            std::printf("%u\n", number);
        else
            return 1;
        return 0;
    }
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
