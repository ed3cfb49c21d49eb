#include "ManifestSandbox.h"

#include "tools/ManifestSigner.h"

bool SignWithBuildKey(const std::string& programFolder, std::string& why)
{
    const std::string keyFile = VUQ_MANIFEST_PRIVATE_KEY, releaseKeyFile = VUQ_RELEASE_PRIVATE_KEY;
    if (keyFile.empty() || releaseKeyFile.empty()) {
        why = "this build carries a real manifest or release key, whose private half is not here";
        return false;
    }
    XManifestKey key;
    XReleaseKey releaseKey;
    return ReadManifestKey(keyFile, key, why) && ReadReleaseKey(releaseKeyFile, releaseKey, why) &&
           SignRelease(programFolder, key, releaseKey, {}, 1, why);
}
