// vuq-update: the update-server emulator as a program.
//   vuq-update --folder DIR [--address A] [--port P] [--key FILE] [--name NAME]...
// Serves the files of DIR (or only the names given) to every update client that lists them otherwise.
// --key signs a Manifest of those files into DIR first with the key file's private half (the lines
// "exponent=", "modulus=", "private=", as tools/make-manifest-key.py writes them). SIGINT or SIGTERM stops it.
#include <signal.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/ManifestSigner.h"
#include "tools/update/UpdateServer.h"

namespace {

int Usage(const std::string& why)
{
    std::fprintf(stderr, "vuq-update: %s\n", why.c_str());
    std::fprintf(stderr, "usage: vuq-update --folder DIR [--address A] [--port P] [--key FILE] [--name NAME]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    XUpdateServerOptions options;
    options.Port = 18080;
    std::string keyFile;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return Usage("missing value after " + name);
        const std::string value = argv[++i];
        char* end = nullptr;
        const long port = std::strtol(value.c_str(), &end, 10);
        if (name == "--address") options.Address = value;
        else if (name == "--port" && *end == '\0' && port >= 1 && port <= 65535) options.Port = static_cast<std::uint16_t>(port);
        else if (name == "--folder") options.Folder = value;
        else if (name == "--key") keyFile = value;
        else if (name == "--name") options.Names.push_back(value);
        else return Usage("bad option " + name + " " + value);
    }
    if (options.Folder.empty()) return Usage("no --folder");
    std::string why;
    if (!keyFile.empty()) {
        XManifestKey key;
        std::vector<std::string> names = options.Names;
        std::erase(names, std::string("Manifest"));
        if (!ReadManifestKey(keyFile, key, why) || !SignManifest(options.Folder, key, names, why)) return Usage(why);
        if (!options.Names.empty() && std::find(options.Names.begin(), options.Names.end(), "Manifest") == options.Names.end())
            options.Names.push_back("Manifest");
    }

    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    XUpdateServer server(options);
    if (!server.Start(why)) return Usage(why);
    std::printf("vuq-update listening on %s:%u\n", options.Address.c_str(), server.Port());
    std::fflush(stdout);
    int s = 0;
    while (sigwait(&signals, &s) != 0) {
    }
    server.Stop();
    return 0;
}
