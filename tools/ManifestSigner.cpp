#include "tools/ManifestSigner.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <sstream>

#include "core/BigInt.h"
#include "core/BigIntRsa.h"
#include "core/Format.h"
#include "core/SecureWipe.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "service/ManifestManager.h"
#include "service/ReleaseSignature.h"

namespace {

constexpr std::size_t kKeyFileLimit = 16384;
const char* const kSignature = "TzManifest";

std::string Stamp(std::int64_t wallNs)
{
    const plat::LocalTime t = plat::ToLocalTime(wallNs);
    return Format("%4.4d%2.2d%2.2d%2.2d%2.2d", t.year, t.month, t.day, t.hour, t.minute);
}

// The Ed25519 key pair of a seed given in hexadecimal; false when it is not 32 bytes of hexadecimal digits.
bool KeyPairOf(const std::string& seedHex, unsigned char (&pk)[crypto_sign_PUBLICKEYBYTES],
               unsigned char (&sk)[crypto_sign_SECRETKEYBYTES])
{
    unsigned char seed[crypto_sign_SEEDBYTES];
    ZWipeOnExit wipeSeed(seed, sizeof seed);
    std::size_t got = 0;
    return sodium_init() >= 0 && seedHex.size() == 2 * sizeof seed &&
           sodium_hex2bin(seed, sizeof seed, seedHex.data(), seedHex.size(), nullptr, &got, nullptr) == 0 &&
           got == sizeof seed && crypto_sign_seed_keypair(pk, sk, seed) == 0;
}

}  // namespace

namespace {

// Hands each "name=value" line of a key file to Take, then wipes the text that held the key.
template <typename Take>
bool ReadKeyLines(const std::string& path, std::string& error, Take take)
{
    std::string text;
    if (int e = plat::ReadWholeFile(path, text, kKeyFileLimit); e != 0) {
        error = "cannot read the key file " + path + ": " + std::strerror(e);
        return false;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) take(line.substr(0, eq), line.substr(eq + 1));
    }
    SecureWipe(text);
    return true;
}

}  // namespace

bool ReadManifestKey(const std::string& path, XManifestKey& key, std::string& error)
{
    key = XManifestKey{};
    const bool read = ReadKeyLines(path, error, [&key](const std::string& name, const std::string& value) {
        if (name == "exponent")
            key.Exponent = value;
        else if (name == "modulus")
            key.Modulus = value;
        else if (name == "private")
            key.Private = value;
    });
    if (!read) return false;
    ZBigInt e, n;
    const std::string problem = RsaPublicKeyProblem(key.Exponent, key.Modulus, e, n);
    if (!problem.empty() || key.Private.empty() || key.Private.find_first_not_of("0123456789") != std::string::npos) {
        error = "the key file " + path + " holds no usable key" + (problem.empty() ? "" : " (" + problem + ")");
        return false;
    }
    return true;
}

bool BuildManifestText(const std::string& folder, std::vector<std::string> names, std::int32_t number,
                       std::string& text, std::string& error)
{
    if (names.empty()) {
        for (const plat::FolderEntry& entry : plat::ListFolder(folder))
            if (entry.IsRegular && entry.Name != "Manifest" && entry.Name != kReleaseSignatureFile)
                names.push_back(entry.Name);
        std::sort(names.begin(), names.end());
    }
    const plat::LocalTime today = plat::ToLocalTime(plat::CurrentClock().WallNs());
    text = Format("%s%4.4d%4.4d%2.2d%2.2d\r\n", kSignature, number % 10000, today.year, today.month, today.day);
    for (const std::string& name : names) {
        if (!ZManifestManager::IsBareFileName(name)) {
            error = "not a bare file name: \"" + name + "\"";
            return false;
        }
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            error = "not a regular file: " + path;
            return false;
        }
        if (info.st_size > std::numeric_limits<std::int32_t>::max()) {
            error = "too large for a manifest: " + path;
            return false;
        }
        std::uint32_t crc = 0;
        try {
            crc = ZManifestManager::FileRegister(path);
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
        const std::int64_t modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL;
        text += Stamp(modifiedNs) + Format("%10.10d%8.8X", static_cast<int>(info.st_size), crc) + name + "\r\n";
    }
    text += Format("%s%6.6d\r\n", kSignature, static_cast<int>(names.size()));
    return true;
}

bool SignManifest(const std::string& folder, const XManifestKey& key, const std::vector<std::string>& names,
                  std::string& error, std::int32_t number)
{
    std::string text;
    if (!BuildManifestText(folder, names, number, text, error)) return false;
    ZBigInt d = BigFromDecimal(key.Private), n = BigFromDecimal(key.Modulus);
    std::string signature;
    // The public operation opens it: the private exponent takes the public one's place.
    RsaEncryptBytes(text, d, n, signature);
    BigRelease(d);
    plat::ReplaceOptions options;
    options.mode = 0644;
    return plat::ReplaceFile(folder + "/Manifest", signature, options, error);
}

bool ReadReleaseKey(const std::string& path, XReleaseKey& key, std::string& error)
{
    key = XReleaseKey{};
    const bool read = ReadKeyLines(path, error, [&key](const std::string& name, const std::string& value) {
        if (name == "seed")
            key.Seed = value;
        else if (name == "public")
            key.Public = value;
    });
    if (!read) return false;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    ZWipeOnExit wipeSecret(sk, sizeof sk);
    char derived[2 * crypto_sign_PUBLICKEYBYTES + 1];
    const bool usable = KeyPairOf(key.Seed, pk, sk) && sodium_bin2hex(derived, sizeof derived, pk, sizeof pk) &&
                        key.Public == derived;
    if (!usable) {
        SecureWipe(key.Seed);
        error = "the key file " + path + " holds no usable release key";
        return false;
    }
    return true;
}

XReleaseKey NewReleaseKey()
{
    unsigned char seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    ZWipeOnExit wipeSeed(seed, sizeof seed), wipeSecret(sk, sizeof sk);
    if (sodium_init() < 0) return {};
    randombytes_buf(seed, sizeof seed);
    crypto_sign_seed_keypair(pk, sk, seed);
    char seedHex[2 * sizeof seed + 1], pkHex[2 * sizeof pk + 1];
    sodium_bin2hex(seedHex, sizeof seedHex, seed, sizeof seed);
    sodium_bin2hex(pkHex, sizeof pkHex, pk, sizeof pk);
    XReleaseKey key{seedHex, pkHex};
    SecureWipe(seedHex, sizeof seedHex);
    return key;
}

bool SignReleaseList(const std::string& folder, const XReleaseKey& key, std::vector<std::string> names,
                     std::uint64_t number, std::string& error)
{
    if (names.empty()) {
        for (const plat::FolderEntry& entry : plat::ListFolder(folder))
            if (entry.IsRegular && entry.Name != kReleaseSignatureFile) names.push_back(entry.Name);
        std::sort(names.begin(), names.end());
    } else if (std::find(names.begin(), names.end(), "Manifest") == names.end() &&
               ::access((folder + "/Manifest").c_str(), F_OK) == 0) {
        names.push_back("Manifest");
    }
    XReleaseList list;
    list.Number = number;
    for (const std::string& name : names) {
        if (!IsReleaseFileName(name)) {
            error = "not a release file name: \"" + name + "\"";
            return false;
        }
        XReleaseFile file;
        file.Name = name;
        if (!FileSha256(folder + "/" + name, file.Sha256, file.Size, error)) return false;
        list.Files.push_back(std::move(file));
    }
    const std::string text = ReleaseText(list);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], signature[crypto_sign_BYTES];
    ZWipeOnExit wipeSecret(sk, sizeof sk);
    if (!KeyPairOf(key.Seed, pk, sk)) {
        error = "the release key is not usable";
        return false;
    }
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
    char hex[2 * sizeof signature + 1];
    sodium_bin2hex(hex, sizeof hex, signature, sizeof signature);
    plat::ReplaceOptions options;
    options.mode = 0644;
    return plat::ReplaceFile(folder + "/" + kReleaseSignatureFile, text + "signature " + hex + "\n", options, error);
}

bool SignRelease(const std::string& folder, const XManifestKey& manifestKey, const XReleaseKey& releaseKey,
                 const std::vector<std::string>& names, std::uint64_t number, std::string& error)
{
    std::vector<std::string> listed = names;
    std::erase(listed, std::string(kReleaseSignatureFile));
    std::erase(listed, std::string("Manifest"));
    if (!SignManifest(folder, manifestKey, listed, error, static_cast<std::int32_t>(number % 10000))) return false;
    return SignReleaseList(folder, releaseKey, listed, number, error);
}
