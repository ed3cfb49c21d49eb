// The second proof of a release, beside its Manifest: the file "Release.sig" lists every file of the
// release with its SHA-256 and size, and the release number, all signed with Ed25519 under the release key
// built into the service. The Manifest's CRC-32 vouches for nothing against someone who chooses the bytes;
// this file does.
//
// Its text, lines ended by LF, nothing else in it:
//   VuqRelease 1
//   release <number>                      decimal, 1 or more
//   file <sha256> <size> <name>           64 lower-case hexadecimal digits, decimal size, a release file
//   ...                                   name (IsReleaseFileName, to the end of the line), each name once
//   signature <128 hexadecimal digits>    the Ed25519 signature of every byte before this line
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct XReleaseFile {
    std::string Name;
    std::uint64_t Size = 0;
    std::string Sha256;  // 64 lower-case hexadecimal digits
};

struct XReleaseList {
    std::uint64_t Number = 0;
    std::vector<XReleaseFile> Files;
    // The entry of a name (letter case counts), or nullptr.
    const XReleaseFile* Find(const std::string& name) const;
};

constexpr const char* kReleaseSignatureFile = "Release.sig";
constexpr std::size_t kMaxReleaseFileName = 32;

// A name a file of a release may have, whether the update server sends it or a Release.sig lists it: a bare
// file name (not empty, not "." nor holding "..", no "/" or "\", no control character) of at most 32
// characters, all ASCII, not ending in a blank, not one of the restarter's files VUQRESTART.CMD and
// VUQRESTART.OUT (any case), and not itself the coded name of another file (as "Vuq_e.ex_" is of "Vuq.exe"),
// which would collide with the files an update stores before they are swapped in.
bool IsReleaseFileName(std::string_view name);
constexpr std::size_t kReleaseKeyBytes = 32, kReleaseSignatureBytes = 64;
constexpr std::size_t kMaxReleaseSignatureSize = 1048576;

// The part of the file that is signed: the header, the release line and the file lines.
std::string ReleaseText(const XReleaseList& list);

// Reads a signed text (the part before the signature line) that has been verified. False with the reason
// when it does not have the form above; ReleaseText gives such a text back byte for byte.
bool ParseReleaseText(std::string_view text, XReleaseList& list, std::string& why);

// Checks the signature of a whole file's contents under the public key (64 hexadecimal digits) and reads
// the list it signs. False with the reason when the key is not usable, the last line is not a signature
// line, the signature does not verify, or the signed text does not have the form above. Never raises.
bool ReadReleaseSignature(std::string_view contents, const std::string& publicKeyHex, XReleaseList& list,
                          std::string& why);
// The same for the file at path (at most kMaxReleaseSignatureSize bytes).
bool ReadReleaseSignatureFile(const std::string& path, const std::string& publicKeyHex, XReleaseList& list,
                              std::string& why);

// The SHA-256 (lower-case hexadecimal) and size of a file; false with the reason when it cannot be read.
bool FileSha256(const std::string& path, std::string& sha256, std::uint64_t& size, std::string& why);
// Whether the file has the entry's size and SHA-256; false also when it cannot be read.
bool FileMatchesRelease(const std::string& path, const XReleaseFile& file);

// Checks a program folder against its Release.sig, when it has one: the signature under the key and every
// listed file's size and SHA-256. True without checking anything when the folder has no Release.sig
// (present is false then); false with the reason otherwise. Never raises.
bool CheckReleaseFolder(const std::string& folder, const std::string& publicKeyHex, bool& present, std::string& why);

// The release key the build was given, as 64 hexadecimal digits.
std::string BuiltInReleaseKey();
