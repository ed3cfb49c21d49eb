// Signs the Manifest of a program folder with a manifest key file.
//   vuqmanifest <key file> <program folder> [file ...]
// Without file names every regular file of the folder (but the Manifest) is listed.
#include <cstdio>
#include <string>
#include <vector>

#include "core/ProgramStart.h"
#include "tools/ManifestSigner.h"

namespace {

const char kUsage[] =
    "usage: vuqmanifest <key file> <program folder> [file ...]\n"
    "Signs the Manifest of the program folder with the key file's private half; without file names every\n"
    "regular file of the folder but the Manifest is listed.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    if (argc < 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    XManifestKey key;
    std::string error;
    if (!ReadManifestKey(argv[1], key, error)) {
        std::fprintf(stderr, "vuqmanifest: %s\n", error.c_str());
        return 1;
    }
    const std::vector<std::string> names(argv + 3, argv + argc);
    if (!SignManifest(argv[2], key, names, error)) {
        std::fprintf(stderr, "vuqmanifest: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
