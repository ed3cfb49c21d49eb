// Writes the signed Manifest of a program folder, as the release tooling does: a header line, one item
// line per file (time stamp, size, CRC register, name) and a trailer line, the whole text encrypted with
// the private half of the manifest key so that it opens only under the public half built into the service.
// Beside it, the folder's Release.sig (service/ReleaseSignature.h): each file's SHA-256 and size and the
// release number, signed with the Ed25519 release key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct XManifestKey {
    std::string Exponent, Modulus, Private;  // decimal texts
};

struct XReleaseKey {
    std::string Seed, Public;  // hexadecimal: the 32-byte secret seed and the 32-byte public key
};

// Reads a key file of "exponent=", "modulus=" and "private=" lines (as the build's development key is
// written). False with a reason when a line is missing or the public half is not a usable key.
bool ReadManifestKey(const std::string& path, XManifestKey& key, std::string& error);

// The manifest text of the named files of the folder (bare names); with no names, of every regular file in
// it but the Manifest and Release.sig, in name order. Stamps are the files' modification times (local time), the
// header carries the number and today's date.
bool BuildManifestText(const std::string& folder, std::vector<std::string> names, std::int32_t number,
                       std::string& text, std::string& error);

// Builds the text, signs it and replaces folder/Manifest with it.
bool SignManifest(const std::string& folder, const XManifestKey& key, const std::vector<std::string>& names,
                  std::string& error, std::int32_t number = 1);

// Reads a key file of "seed=" and "public=" lines (as tools/make-release-key.py writes them). False with a
// reason when a line is missing or the seed does not give the public key.
bool ReadReleaseKey(const std::string& path, XReleaseKey& key, std::string& error);
// A fresh key pair (tests and sandboxes make their own).
XReleaseKey NewReleaseKey();

// Writes folder/Release.sig for the named files (bare names) and the Manifest when the folder has one; with
// no names, for every regular file in it but Release.sig itself, in name order.
bool SignReleaseList(const std::string& folder, const XReleaseKey& key, std::vector<std::string> names,
                     std::uint64_t number, std::string& error);

// A release: the Manifest, then the Release.sig that lists it too, both with the release number.
bool SignRelease(const std::string& folder, const XManifestKey& manifestKey, const XReleaseKey& releaseKey,
                 const std::vector<std::string>& names, std::uint64_t number, std::string& error);
