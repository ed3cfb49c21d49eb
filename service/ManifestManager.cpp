#include "service/ManifestManager.h"

#include <cerrno>
#include <exception>

#include "core/BigInt.h"
#include "core/BigIntRsa.h"
#include "core/Errors.h"
#include "core/Format.h"
#include "core/NumberText.h"
#include "core/RecordText.h"
#include "core/ZipCRC.h"
#include "platform/RegularFile.h"

#ifndef VUQ_MANIFEST_EXPONENT
#define VUQ_MANIFEST_EXPONENT "65537"
#endif
#ifndef VUQ_MANIFEST_MODULUS
#define VUQ_MANIFEST_MODULUS ""
#endif

namespace {

const char* const kSignature = "TzManifest";
constexpr std::size_t kCrcBlock = 64000;

// Columns counted from 1, as the manifest's layout gives them.
std::string Columns(const std::string& line, std::size_t first, std::size_t last = std::string::npos)
{
    if (line.size() < first) return std::string();
    return line.substr(first - 1, last == std::string::npos ? std::string::npos : last - first + 1);
}

std::int32_t NumberOr(const std::string& text, std::int32_t fallback)
{
    std::int32_t value = 0;
    return TryStrToInt(text, value) ? value : fallback;
}

// Lines split at CR LF, CR or LF; a break at the very end starts no further line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

// "1,234,567": thousands grouped with commas.
std::string GroupedNumber(std::int32_t value)
{
    const std::string digits = std::to_string(value < 0 ? -static_cast<std::int64_t>(value) : value);
    std::string out = value < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The item lines of the manifest stored at path, opened under the key, and the trailer's count; false when
// the check stops before the items (no file, too large, no lines, a signature line missing). Raises
// EVuqError when the file cannot be read.
bool OpenManifest(const std::string& path, const ZBigInt& e, const ZBigInt& n, std::vector<std::string>& lines,
                  std::int32_t& itemCount)
{
    plat::RegularFile file;
    if (int error = file.Open(path); error == ENOENT) {
        return false;
    } else if (error != 0) {
        throw EVuqError(Format("Cannot open the manifest (%d)", error));
    }
    std::string stored;
    std::vector<char> chunk(65536);
    for (long got; (got = file.Read(chunk.data(), chunk.size())) != 0;) {
        if (got < 0) throw EVuqError("Cannot read the manifest");
        stored.append(chunk.data(), static_cast<std::size_t>(got));
        if (stored.size() > ZManifestManager::kMaxManifestSize) return false;
    }
    file.Close();

    std::string text;
    RsaDecryptBytes(stored, e, n, ZBigInt(), ZBigInt(), ZBigInt(), ZBigInt(), text);
    lines = SplitLines(text);
    if (lines.empty()) return false;

    ZManifestHeader header;
    header.Parse(lines.front());
    lines.erase(lines.begin());
    if (header.Signature != kSignature || lines.empty()) return false;
    ZManifestTrailer trailer;
    trailer.Parse(lines.back());
    lines.pop_back();
    if (trailer.Signature != kSignature) return false;
    itemCount = trailer.ItemCount;
    return true;
}

}  // namespace

void ZManifestHeader::Clear()
{
    Signature.clear();
    ManifestNumber = 0;
    ManifestDate = EncodeDate(1980, 12, 31);
}

void ZManifestHeader::Parse(const std::string& line)
{
    Clear();
    if (line.size() < 22) return;
    Signature = Columns(line, 1, 10);
    ManifestNumber = NumberOr(Columns(line, 11, 14), 0);
    ManifestDate = EncodeDate(NumberOr(Columns(line, 15, 18), 1980), NumberOr(Columns(line, 19, 20), 12),
                              NumberOr(Columns(line, 21, 22), 31));
}

void ZManifestTrailer::Clear()
{
    Signature.clear();
    ItemCount = 0;
}

void ZManifestTrailer::Parse(const std::string& line)
{
    Clear();
    if (line.size() < 6) return;
    Signature = Columns(line, 1, 10);
    ItemCount = NumberOr(Columns(line, 11, 16), 0);
}

void ZDirectoryItem::Clear()
{
    FileName.clear();
    FileStamp = EncodeDate(1980, 12, 31);
    FileSize = 0;
    FileCRC = 0xFFFFFFFFu;
}

void ZDirectoryItem::Parse(const std::string& line)
{
    Clear();
    if (line.size() < 27) return;
    FileStamp = ComposeDateTime(EncodeDate(NumberOr(Columns(line, 1, 4), 1980), NumberOr(Columns(line, 5, 6), 12),
                                           NumberOr(Columns(line, 7, 8), 31)),
                                EncodeTime(NumberOr(Columns(line, 9, 10), 0), NumberOr(Columns(line, 11, 12), 0), 0,
                                           0));
    FileSize = NumberOr(Columns(line, 13, 22), 0);
    std::uint32_t crc = 0;
    FileCRC = TryHexToUInt(Columns(line, 23, 30), crc) ? crc : 0xFFFFFFFFu;
    FileName = Columns(line, 31);
}

ZManifestManager::ZManifestManager(std::string directory, ZLogProc log)
    : FDirectory(std::move(directory)), FLog(std::move(log))
{
}

void ZManifestManager::ClearItems()
{
    FVerified.clear();
    FStatus = msNotRun;
}

std::uint32_t ZManifestManager::FileRegister(const std::string& path)
{
    plat::RegularFile file;
    if (int error = file.Open(path); error != 0)
        throw EVuqError(Format("Cannot open file \"%s\" (%d)", path.c_str(), error));
    std::vector<unsigned char> block(kCrcBlock);
    std::uint32_t crc = kCrcStart;
    for (long n; (n = file.Read(block.data(), block.size())) != 0;) {
        if (n < 0) throw EVuqError(Format("Cannot read file \"%s\"", path.c_str()));
        AccumulateCRC32(crc, block.data(), static_cast<std::uint16_t>(n));
    }
    return crc;
}

bool ZManifestManager::IsBareFileName(const std::string& name)
{
    if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

std::string ZManifestManager::BuiltInExponent() { return VUQ_MANIFEST_EXPONENT; }
std::string ZManifestManager::BuiltInModulus() { return VUQ_MANIFEST_MODULUS; }

void ZManifestManager::Log(const std::string& text) const
{
    if (FLog) FLog(text, llInfo);
}

void ZManifestManager::Validate(const std::string& exponent, const std::string& modulus, bool checkCRC)
{
    FVerified.clear();
    FStatus = msStopped;
    try {
        Run(exponent, modulus, checkCRC);
    } catch (const std::exception&) {
        FStatus = msFailed;
    }
}

void ZManifestManager::Run(const std::string& exponent, const std::string& modulus, bool checkCRC)
{
    // Without a usable key nothing proves where the manifest came from: fail closed.
    ZBigInt e, n;
    if (std::string problem = RsaPublicKeyProblem(exponent, modulus, e, n); !problem.empty()) {
        Log(Format("Manifest public key not usable (%s): the manifest cannot be verified", problem.c_str()));
        return;
    }
    if (!FDirectory.empty() && FDirectory.back() != '/') FDirectory += '/';

    std::vector<std::string> lines;
    std::int32_t itemCount = 0;
    if (!OpenManifest(FDirectory + "Manifest", e, n, lines, itemCount)) return;

    for (std::size_t i = 0; static_cast<std::int64_t>(i) < itemCount && i < lines.size(); ++i) {
        ZDirectoryItem item;
        item.Parse(lines[i]);
        const std::string stamp = FormatDateTime("yyyy-mm-dd hh:nn", item.FileStamp);
        const std::string size = GroupedNumber(item.FileSize);
        if (!checkCRC) {
            Log(Format("CRC not checked on %s %15.15s %s", stamp.c_str(), size.c_str(), item.FileName.c_str()));
            FVerified.push_back(std::move(item));
            continue;
        }
        if (!IsBareFileName(item.FileName)) throw EVuqError(Format("Refused file name \"%s\"", item.FileName.c_str()));
        if (FileMatches(FDirectory + item.FileName, item.FileSize, item.FileCRC)) {
            Log(Format("%s %15.15s %s", stamp.c_str(), size.c_str(), item.FileName.c_str()));
            FVerified.push_back(std::move(item));
        } else {
            Log(Format("CRC32 mismatch on %s %15.15s %s", stamp.c_str(), size.c_str(), item.FileName.c_str()));
        }
    }
    if (checkCRC && static_cast<std::int64_t>(FVerified.size()) == itemCount) FStatus = msValid;
}

bool ZManifestManager::ReadSignedItems(const std::string& path, const std::string& exponent, const std::string& modulus,
                                       std::vector<ZDirectoryItem>& items, std::string& why)
{
    items.clear();
    ZBigInt e, n;
    if (std::string problem = RsaPublicKeyProblem(exponent, modulus, e, n); !problem.empty()) {
        why = "the manifest public key is not usable (" + problem + ")";
        return false;
    }
    try {
        std::vector<std::string> lines;
        std::int32_t itemCount = 0;
        if (!OpenManifest(path, e, n, lines, itemCount)) {
            why = "it does not open under the manifest key";
            return false;
        }
        if (itemCount < 0 || lines.size() < static_cast<std::size_t>(itemCount)) {
            why = "it lists fewer items than its trailer counts";
            return false;
        }
        for (std::int32_t i = 0; i < itemCount; ++i) {
            ZDirectoryItem item;
            item.Parse(lines[static_cast<std::size_t>(i)]);
            items.push_back(std::move(item));
        }
        return true;
    } catch (const std::exception& error) {
        items.clear();
        why = error.what();
        return false;
    }
}

bool ZManifestManager::FileMatches(const std::string& path, std::int32_t size, std::uint32_t expected)
{
    plat::RegularFile file;
    if (int error = file.Open(path); error != 0)
        throw EVuqError(Format("Cannot open file \"%s\" (%d)", path.c_str(), error));
    if (file.Size() != size) return false;
    file.Close();
    return FileRegister(path) == expected;
}
