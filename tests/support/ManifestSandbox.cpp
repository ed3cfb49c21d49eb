#include "ManifestSandbox.h"

#include "tools/ManifestSigner.h"

bool SignWithBuildKey(const std::string& programFolder, std::string& why)
{
    const std::string keyFile = VUQ_MANIFEST_PRIVATE_KEY;
    if (keyFile.empty()) {
        why = "this build carries the release manifest key, whose private half is not here";
        return false;
    }
    XManifestKey key;
    return ReadManifestKey(keyFile, key, why) && SignManifest(programFolder, key, {}, why);
}
