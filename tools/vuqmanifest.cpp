// Signs a program folder as a release: its Manifest with a manifest key file, and its Release.sig with a
// release key file, both carrying the release number (1 unless given).
//   vuqmanifest [--number N] <manifest key file> <release key file> <program folder> [file ...]
// Without file names every regular file of the folder (but the Manifest and Release.sig) is listed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ProgramStart.h"
#include "tools/ManifestSigner.h"

namespace {

const char kUsage[] =
    "usage: vuqmanifest [--number N] <manifest key file> <release key file> <program folder> [file ...]\n"
    "Signs the Manifest and the Release.sig (release number N, 1 by default) of the program folder with the\n"
    "key files' private halves; without file names every regular file of the folder but those two is listed.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    std::uint64_t number = 1;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--number") {
        char* end = nullptr;
        number = std::strtoull(argv[2], &end, 10);
        if (*end != '\0' || number == 0) {
            std::fprintf(stderr, "vuqmanifest: --number needs a release number of 1 or more\n");
            return 2;
        }
        first = 3;
    }
    if (argc - first < 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    XManifestKey key;
    XReleaseKey releaseKey;
    std::string error;
    if (!ReadManifestKey(argv[first], key, error) || !ReadReleaseKey(argv[first + 1], releaseKey, error)) {
        std::fprintf(stderr, "vuqmanifest: %s\n", error.c_str());
        return 1;
    }
    const std::vector<std::string> names(argv + first + 3, argv + argc);
    if (!SignRelease(argv[first + 2], key, releaseKey, names, number, error)) {
        std::fprintf(stderr, "vuqmanifest: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
