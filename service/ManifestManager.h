// Proof that the program folder holds what the maker released: the file "Manifest" lists every installed
// file with its time stamp, size and CRC-32, and the whole file opens only under the manifest public key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "core/_VuqConsole.h"

// The first line: "TzManifest", manifest number, and its date as yyyymmdd.
class ZManifestHeader {
public:
    ZManifestHeader() { Clear(); }
    void Clear();
    // Reads a line of 22 characters or more; a shorter one leaves the defaults. An invalid date raises.
    void Parse(const std::string& line);

    std::string Signature;
    std::int32_t ManifestNumber;
    TDateTime ManifestDate;
};

// The last line: "TzManifest" and the number of item lines.
class ZManifestTrailer {
public:
    ZManifestTrailer() { Clear(); }
    void Clear();
    // Reads a line of 6 characters or more; a shorter one leaves the defaults.
    void Parse(const std::string& line);

    std::string Signature;
    std::int32_t ItemCount;
};

// One item line: yyyymmddhhnn, the size in 10 columns, the CRC-32 in 8 hexadecimal digits, then the name.
class ZDirectoryItem {
public:
    ZDirectoryItem() { Clear(); }
    void Clear();
    // Reads a line of 27 characters or more; a shorter one leaves the defaults. An invalid stamp raises.
    void Parse(const std::string& line);

    std::string FileName;
    TDateTime FileStamp;
    std::int32_t FileSize;
    std::uint32_t FileCRC;
};

class ZManifestManager {
public:
    enum : std::uint8_t { msNotRun = 0, msStopped = 1, msFailed = 2, msValid = 3 };

    // Every line of the manager goes to log at level 1.
    ZManifestManager(std::string directory, ZLogProc log);

    void ClearItems();
    // Checks the folder's manifest under the public key (decimal texts) and, with checkCRC, every listed
    // file: its size, and only when that matches, its CRC (a file of another size is "CRC32 mismatch"
    // without being read). Never raises: a failure leaves the manager not valid.
    void Validate(const std::string& exponent, const std::string& modulus, bool checkCRC);
    bool IsValid() const { return FStatus == msValid; }
    std::uint8_t Status() const { return FStatus; }
    const std::vector<ZDirectoryItem>& Verified() const { return FVerified; }

    // Opens the manifest stored at path under the public key (decimal texts) and reads its item lines (at
    // most the trailer's count), checking no file. False with the reason when the key is not usable, the
    // file cannot be read or is too large, the text lacks its signature lines or lists fewer items than its
    // trailer counts, or an item line cannot be read. Never raises.
    static bool ReadSignedItems(const std::string& path, const std::string& exponent, const std::string& modulus,
                                std::vector<ZDirectoryItem>& items, std::string& why);
    // Whether the file has the size and CRC register of an item line (the size first: a file of another
    // size is not read). Raises EVuqError when it cannot be read.
    static bool FileMatches(const std::string& path, std::int32_t size, std::uint32_t crc);

    // The key the build was given for the manifests of this program.
    static std::string BuiltInExponent();
    static std::string BuiltInModulus();

    // Where a manifest may be at most this large.
    static constexpr std::size_t kMaxManifestSize = 1048576;
    // The CRC register's start value, shared with the tool that writes manifests.
    static constexpr std::uint32_t kCrcStart = 0x4257;
    // Whether a listed name names a file right in the program folder: no separator, no "..", no control
    // character.
    static bool IsBareFileName(const std::string& name);
    // The register of a file's bytes from that start, without a final XOR, as its item line lists it.
    // Raises EVuqError when the file cannot be read.
    static std::uint32_t FileRegister(const std::string& path);

private:
    void Run(const std::string& exponent, const std::string& modulus, bool checkCRC);
    void Log(const std::string& text) const;

    std::string FDirectory;
    ZLogProc FLog;
    std::vector<ZDirectoryItem> FVerified;
    std::uint8_t FStatus = msNotRun;
};
