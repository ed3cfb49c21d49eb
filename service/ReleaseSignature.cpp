#include "service/ReleaseSignature.h"

#include <sodium.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "core/BuildManager.h"
#include "core/Format.h"
#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"
#include "service/ManifestManager.h"

#ifndef VUQ_RELEASE_PUBLIC_KEY
#define VUQ_RELEASE_PUBLIC_KEY ""
#endif

namespace {

constexpr std::string_view kHeader = "VuqRelease 1", kRelease = "release ", kFile = "file ", kSignature = "signature ";
constexpr std::size_t kHashBlock = 65536;

bool IsLowerHex(std::string_view text, std::size_t length)
{
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Hexadecimal digits (either case) into exactly size bytes.
bool FromHex(std::string_view hex, unsigned char* out, std::size_t size)
{
    std::size_t written = 0;
    return hex.size() == 2 * size &&
           sodium_hex2bin(out, size, hex.data(), hex.size(), nullptr, &written, nullptr) == 0 && written == size;
}

// A decimal number without sign or leading zeros that fits 63 bits.
bool ReadNumber(std::string_view text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

bool SodiumReady() { return sodium_init() >= 0; }

}  // namespace

bool ParseReleaseText(std::string_view text, XReleaseList& list, std::string& why)
{
    list = XReleaseList{};
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            why = "its text does not end with a line break";
            return false;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() < 2 || lines[0] != kHeader) {
        why = "it does not begin with \"VuqRelease 1\"";
        return false;
    }
    if (lines[1].substr(0, kRelease.size()) != kRelease || !ReadNumber(lines[1].substr(kRelease.size()), list.Number) ||
        list.Number == 0) {
        why = "its release line is not a release number";
        return false;
    }
    std::set<std::string> names;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        XReleaseFile file;
        const std::size_t sizeEnd = line.find(' ', kFile.size() + 65);
        if (line.substr(0, kFile.size()) != kFile || line.size() < kFile.size() + 65 ||
            !IsLowerHex(line.substr(kFile.size(), 64), 64) || line[kFile.size() + 64] != ' ' ||
            sizeEnd == std::string_view::npos ||
            !ReadNumber(line.substr(kFile.size() + 65, sizeEnd - kFile.size() - 65), file.Size)) {
            why = Format("its line %d is not a file line", static_cast<int>(i + 1));
            return false;
        }
        file.Sha256 = std::string(line.substr(kFile.size(), 64));
        file.Name = std::string(line.substr(sizeEnd + 1));
        if (!IsReleaseFileName(file.Name) || !names.insert(file.Name).second) {
            why = Format("its line %d names no release file name or one listed before", static_cast<int>(i + 1));
            return false;
        }
        list.Files.push_back(std::move(file));
    }
    return true;
}

bool IsReleaseFileName(std::string_view name)
{
    const std::string text(name);
    if (text.size() > kMaxReleaseFileName || !ZManifestManager::IsBareFileName(text) || text.back() == ' ')
        return false;
    std::string upper;
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
        upper += static_cast<char>(std::toupper(c));
    }
    return upper != "VUQRESTART.CMD" && upper != "VUQRESTART.OUT" &&
           EncodeUpdateFileName(DecodeUpdateFileName(text)) != text;
}

const XReleaseFile* XReleaseList::Find(const std::string& name) const
{
    for (const XReleaseFile& f : Files)
        if (f.Name == name) return &f;
    return nullptr;
}

std::string ReleaseText(const XReleaseList& list)
{
    std::string text = std::string(kHeader) + "\n" + std::string(kRelease) + std::to_string(list.Number) + "\n";
    for (const XReleaseFile& f : list.Files)
        text += std::string(kFile) + f.Sha256 + " " + std::to_string(f.Size) + " " + f.Name + "\n";
    return text;
}

bool ReadReleaseSignature(std::string_view contents, const std::string& publicKeyHex, XReleaseList& list,
                          std::string& why)
{
    list = XReleaseList{};
    unsigned char key[kReleaseKeyBytes], signature[kReleaseSignatureBytes];
    if (!SodiumReady() || !FromHex(publicKeyHex, key, sizeof key)) {
        why = "the release key is not usable";
        return false;
    }
    // The last line: "signature " and 128 digits, with or without its line break.
    std::string_view body = contents;
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    const std::size_t lineStart = body.rfind('\n') + 1;  // 0 when it is the only line
    const std::string_view last = body.substr(lineStart);
    if (last.substr(0, kSignature.size()) != kSignature ||
        !FromHex(last.substr(kSignature.size()), signature, sizeof signature)) {
        why = "it does not end with a signature line";
        return false;
    }
    const std::string_view text = contents.substr(0, lineStart);
    if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key) !=
        0) {
        why = "its signature does not verify under the release key";
        return false;
    }
    if (!ParseReleaseText(text, list, why)) {
        list = XReleaseList{};
        return false;
    }
    return true;
}

bool ReadReleaseSignatureFile(const std::string& path, const std::string& publicKeyHex, XReleaseList& list,
                              std::string& why)
{
    std::string contents;
    if (const int error = plat::ReadWholeFile(path, contents, kMaxReleaseSignatureSize); error != 0) {
        list = XReleaseList{};
        why = error == EFBIG ? "it is too large" : Format("it cannot be read (%s)", std::strerror(error));
        return false;
    }
    return ReadReleaseSignature(contents, publicKeyHex, list, why);
}

bool FileSha256(const std::string& path, std::string& sha256, std::uint64_t& size, std::string& why)
{
    plat::RegularFile file;
    if (const int error = file.Open(path); error != 0) {
        why = Format("cannot open %s (%s)", path.c_str(), std::strerror(error));
        return false;
    }
    if (!SodiumReady()) {
        why = "no SHA-256 available";
        return false;
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> block(kHashBlock);
    size = 0;
    for (long n; (n = file.Read(block.data(), block.size())) != 0;) {
        if (n < 0) {
            why = "cannot read " + path;
            return false;
        }
        crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(n));
        size += static_cast<std::uint64_t>(n);
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    sha256 = hex;
    return true;
}

bool FileMatchesRelease(const std::string& path, const XReleaseFile& file)
{
    plat::RegularFile opened;
    if (opened.Open(path) != 0 || opened.Size() != static_cast<std::int64_t>(file.Size)) return false;
    opened.Close();
    std::string sha256, why;
    std::uint64_t size = 0;
    return FileSha256(path, sha256, size, why) && size == file.Size && sha256 == file.Sha256;
}

bool CheckReleaseFolder(const std::string& folder, const std::string& publicKeyHex, bool& present, std::string& why)
{
    const std::string path = folder + kReleaseSignatureFile;
    plat::RegularFile probe;
    const int error = probe.Open(path);
    present = error != ENOENT;
    if (!present) return true;
    probe.Close();
    XReleaseList list;
    if (!ReadReleaseSignatureFile(path, publicKeyHex, list, why)) return false;
    for (const XReleaseFile& f : list.Files) {
        if (!FileMatchesRelease(folder + f.Name, f)) {
            why = f.Name + " does not match the size and SHA-256 listed";
            return false;
        }
    }
    return true;
}

std::string BuiltInReleaseKey() { return VUQ_RELEASE_PUBLIC_KEY; }
