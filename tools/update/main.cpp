// vuq-update: the update-server emulator as a program.
//   vuq-update --folder DIR [--address A] [--port P] [--key FILE [--release-key FILE] [--number N]]
//              [--name NAME]... [--add NAME=FILE]...
// Serves the files of DIR (or only the names given) to every update client that lists them otherwise.
// --key signs a Manifest of those files into DIR first with the key file's private half (the lines
// "exponent=", "modulus=", "private=", as tools/make-manifest-key.py writes them); with --release-key (the
// lines "seed=", "public=", as tools/make-release-key.py writes them) a Release.sig of them and the Manifest
// too, with the release number N (1 unless given). A set without Release.sig is refused by the client. --add serves
// FILE besides them under any NAME (up to its first "="), unchecked, so a test can send names a client must refuse.
// SIGINT or SIGTERM stops it.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ProgramStart.h"
#include "platform/AtomicFile.h"
#include "tools/ManifestSigner.h"
#include "tools/update/UpdateServer.h"

namespace {

constexpr std::size_t kMaxAdded = 128 * 1024 * 1024;

const char kUsage[] = "usage: vuq-update --folder DIR [--address A] [--port P]\n"
                      "                  [--key FILE [--release-key FILE] [--number N]] [--name NAME]...\n"
                      "                  [--add NAME=FILE]...\n"
                      "A stand-in update server on 127.0.0.1 (port 18080 by default) until SIGINT or SIGTERM.\n";

int Usage(const std::string& why)
{
    std::fprintf(stderr, "vuq-update: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// NAME=FILE: the file's contents and time under the name.
bool ReadAddedFile(const std::string& text, XServedFile& file, std::string& why)
{
    const std::size_t eq = text.find('=');
    struct stat info {};
    if (eq == std::string::npos || eq == 0) {
        why = "--add needs NAME=FILE, not " + text;
        return false;
    }
    file.Name = text.substr(0, eq);
    const std::string path = text.substr(eq + 1);
    if (plat::ReadWholeFile(path, file.Contents, kMaxAdded, &info) != 0) {
        why = "cannot read " + path;
        return false;
    }
    file.Stamp = WallNsToLocalDateTime(static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    XUpdateServerOptions options;
    options.Port = 18080;
    std::string keyFile, releaseKeyFile;
    std::uint64_t number = 1;
    std::vector<XServedFile> added;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return Usage("missing value after " + name);
        const std::string value = argv[++i];
        char* end = nullptr;
        const long port = std::strtol(value.c_str(), &end, 10);
        if (name == "--address")
            options.Address = value;
        else if (name == "--port" && *end == '\0' && port >= 1 && port <= 65535)
            options.Port = static_cast<std::uint16_t>(port);
        else if (name == "--folder")
            options.Folder = value;
        else if (name == "--key")
            keyFile = value;
        else if (name == "--release-key")
            releaseKeyFile = value;
        else if (name == "--number" && *end == '\0' && port >= 1)
            number = static_cast<std::uint64_t>(port);
        else if (name == "--name")
            options.Names.push_back(value);
        else if (name == "--add") {
            XServedFile file;
            std::string why;
            if (!ReadAddedFile(value, file, why)) return Usage(why);
            added.push_back(std::move(file));
        } else
            return Usage("bad option " + name + " " + value);
    }
    if (options.Folder.empty()) return Usage("no --folder");
    std::string why;
    if (!keyFile.empty()) {
        XManifestKey key;
        XReleaseKey releaseKey;
        std::vector<std::string> names = options.Names;
        std::erase(names, std::string("Manifest"));
        std::erase(names, std::string("Release.sig"));
        if (!ReadManifestKey(keyFile, key, why)) return Usage(why);
        if (releaseKeyFile.empty()) {
            if (!SignManifest(options.Folder, key, names, why, static_cast<std::int32_t>(number % 10000)))
                return Usage(why);
        } else if (!ReadReleaseKey(releaseKeyFile, releaseKey, why) ||
                   !SignRelease(options.Folder, key, releaseKey, names, number, why)) {
            return Usage(why);
        }
        for (const char* proof : {"Manifest", "Release.sig"})
            if (!options.Names.empty() &&
                std::find(options.Names.begin(), options.Names.end(), proof) == options.Names.end())
                options.Names.push_back(proof);
    }

    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    XUpdateServer server(options);
    for (const XServedFile& file : added) server.AddFile(file);
    if (!server.Start(why)) return Usage(why);
    std::printf("vuq-update listening on %s:%u\n", options.Address.c_str(), server.Port());
    std::fflush(stdout);
    int s = 0;
    while (sigwait(&signals, &s) != 0) {
    }
    server.Stop();
    return 0;
}
