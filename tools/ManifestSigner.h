// Writes the signed Manifest of a program folder, as the release tooling does: a header line, one item
// line per file (time stamp, size, CRC register, name) and a trailer line, the whole text encrypted with
// the private half of the manifest key so that it opens only under the public half built into the service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct XManifestKey {
    std::string Exponent, Modulus, Private;  // decimal texts
};

// Reads a key file of "exponent=", "modulus=" and "private=" lines (as the build's development key is
// written). False with a reason when a line is missing or the public half is not a usable key.
bool ReadManifestKey(const std::string& path, XManifestKey& key, std::string& error);

// The manifest text of the named files of the folder (bare names); with no names, of every regular file in
// it but the Manifest itself, in name order. Stamps are the files' modification times (local time), the
// header carries the number and today's date.
bool BuildManifestText(const std::string& folder, std::vector<std::string> names, std::int32_t number,
                       std::string& text, std::string& error);

// Builds the text, signs it and replaces folder/Manifest with it.
bool SignManifest(const std::string& folder, const XManifestKey& key, const std::vector<std::string>& names,
                  std::string& error, std::int32_t number = 1);
