#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/BigIntRsa.h"
#include "core/DateTime.h"
#include "core/Format.h"
#include "service/ManifestManager.h"
#include "support/RsaTestKeys.h"
#include "support/TempDir.h"

namespace {

// The register of the manifest tool, computed here bit by bit, apart from the suite's own table code.
std::uint32_t ToolCrc(const std::string& data)
{
    std::uint32_t crc = 0x4257;
    for (unsigned char b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// Content followed by four bytes chosen so that its register is the given one: a CRC proves nothing about
// a file's length.
std::string ForgedToCrc(std::string content, std::uint32_t target)
{
    // Undo 32 register steps over zero bits from the target, then cancel what the content leaves there.
    std::uint32_t before = target;
    for (int i = 0; i < 32; ++i) before = (before & 0x80000000u) ? ((before ^ 0xEDB88320u) << 1) | 1 : before << 1;
    std::uint32_t word = before ^ ToolCrc(content);
    for (int i = 0; i < 4; ++i) content += static_cast<char>(word >> (8 * i) & 0xFF);
    return content;
}

std::string ItemLine(const std::string& name, const std::string& content, const char* stamp = "201303151405")
{
    return Format("%s%10.10d%8.8X", stamp, static_cast<int>(content.size()), ToolCrc(content)) + name;
}

// Signs as the release tool does: the block scheme with the private exponent in place of the public one.
std::string Sign(const std::string& text, const XRsaTestKey& key)
{
    std::string signed_;
    RsaEncryptBytes(text, key.D, key.N, signed_);
    return signed_;
}

struct Logged {
    std::vector<std::string> lines;
    ZLogProc Proc()
    {
        return [this](const std::string& text, int level) {
            EXPECT_EQ(level, 1) << text;
            lines.push_back(text);
        };
    }
};

const std::string kVuq = "service program bytes";
const std::string kTray(100000, 't');  // more than one read block

class ManifestTest : public ::testing::Test {
protected:
    // The program folder is a folder inside the temporary one, whose own Vuq.exe a name with ".." would reach.
    ManifestTest() : dir_(root_ / "Vuq"), key_(TestRsaKey(512, 1))
    {
        mkdir(dir_.c_str(), 0700);
        TempDir::WriteFile(root_ / "Vuq.exe", kVuq);
        TempDir::WriteFile(At("Vuq.exe"), kVuq);
        TempDir::WriteFile(At("VuqTray.exe"), kTray);
    }

    std::string At(const std::string& name) const { return dir_ + "/" + name; }

    std::string Text(const std::vector<std::string>& items, int count, const std::string& breakText = "\r\n")
    {
        std::string text = "TzManifest000120130315" + breakText;
        for (const std::string& item : items) text += item + breakText;
        return text + Format("TzManifest%6.6d", count) + breakText;
    }
    std::string Standard() { return Text({ItemLine("Vuq.exe", kVuq), ItemLine("VuqTray.exe", kTray)}, 2); }

    void WriteManifest(const std::string& text) { TempDir::WriteFile(At("Manifest"), Sign(text, key_)); }

    std::uint8_t Check(bool checkCRC = true)
    {
        ZManifestManager manager(dir_, log_.Proc());
        manager.Validate(key_.EDecimal, key_.NDecimal, checkCRC);
        EXPECT_EQ(manager.IsValid(), manager.Status() == ZManifestManager::msValid);
        verified_ = manager.Verified().size();
        return manager.Status();
    }

    TempDir root_;
    const std::string dir_;
    const XRsaTestKey& key_;
    Logged log_;
    std::size_t verified_ = 0;
};

}  // namespace

TEST_F(ManifestTest, ValidInstallationLogsEachVerifiedFile)
{
    WriteManifest(Standard());
    EXPECT_EQ(Check(), ZManifestManager::msValid);
    EXPECT_EQ(verified_, 2u);
    EXPECT_EQ(log_.lines, (std::vector<std::string>{
                              "2013-03-15 14:05              21 Vuq.exe",
                              "2013-03-15 14:05         100,000 VuqTray.exe",
                          }));
}

TEST_F(ManifestTest, TableOfManifests)
{
    const std::string vuq = ItemLine("Vuq.exe", kVuq), tray = ItemLine("VuqTray.exe", kTray);
    TempDir::WriteFile(At("Vuq.exe "), kVuq);  // a name with a trailing blank is a name of its own
    ASSERT_EQ(mkfifo((At("fifo")).c_str(), 0600), 0);
    ASSERT_EQ(symlink((At("Vuq.exe")).c_str(), (At("link")).c_str()), 0);
    ASSERT_EQ(mkdir((At("sub")).c_str(), 0700), 0);
    TempDir::WriteFile(At("sub/x"), kVuq);
    const std::string forged = ForgedToCrc(kVuq + " and more", ToolCrc(kVuq));
    ASSERT_EQ(ToolCrc(forged), ToolCrc(kVuq));
    TempDir::WriteFile(At("Forged.exe"), forged);
    const std::string sizeAndCrcOfVuq = ItemLine("Vuq.exe", kVuq).substr(0, 30);
    const XRsaTestKey& other = TestRsaKey(512, 2);
    const std::size_t kMax = ZManifestManager::kMaxManifestSize;
    auto AtSize = [](const std::string& stored, std::size_t size) {
        return std::string(size - stored.size(), '\0') + stored;
    };

    struct Case {
        const char* what;
        std::function<std::string()> stored;  // the bytes of the Manifest file
        std::uint8_t status;
    };
    auto signedText = [&](std::string text) { return [this, text] { return Sign(text, key_); }; };
    const std::vector<Case> cases = {
        {"valid", signedText(Text({vuq, tray}, 2)), ZManifestManager::msValid},
        {"no items at all", signedText(Text({}, 0)), ZManifestManager::msValid},
        {"line breaks CR alone", signedText(Text({vuq, tray}, 2, "\r")), ZManifestManager::msValid},
        {"line breaks LF alone", signedText(Text({vuq, tray}, 2, "\n")), ZManifestManager::msValid},
        {"no break after the trailer", signedText("TzManifest000120130315\n" + vuq + "\r\nTzManifest000001"),
         ZManifestManager::msValid},
        {"extra lines ignored", signedText(Text({vuq, tray, "garbage"}, 2)), ZManifestManager::msValid},
        {"trailing blank in a name", signedText(Text({ItemLine("Vuq.exe ", kVuq)}, 1)), ZManifestManager::msValid},
        {"fewer items than counted", signedText(Text({vuq}, 2)), ZManifestManager::msStopped},
        {"CRC mismatch", signedText(Text({ItemLine("Vuq.exe", kVuq + "x"), tray}, 2)), ZManifestManager::msStopped},
        {"another file of the same CRC and another size", signedText(Text({sizeAndCrcOfVuq + "Forged.exe", tray}, 2)),
         ZManifestManager::msStopped},
        {"size column one byte off",
         signedText(Text({Format("201303151405%10.10d", static_cast<int>(kVuq.size()) + 1) +
                          sizeAndCrcOfVuq.substr(22) + "Vuq.exe"},
                         1)),
         ZManifestManager::msStopped},
        {"CRC column not hexadecimal",
         signedText(Text({ItemLine("Vuq.exe", kVuq).substr(0, 22) + "XXXXXXXXVuq.exe"}, 1)),
         ZManifestManager::msStopped},
        {"missing file", signedText(Text({vuq, ItemLine("Gone.exe", "")}, 2)), ZManifestManager::msFailed},
        {"short line among the items", signedText(Text({vuq, "2013031514050000000001"}, 2)),
         ZManifestManager::msFailed},
        {"no such day", signedText(Text({ItemLine("Vuq.exe", kVuq, "201302301405")}, 1)), ZManifestManager::msFailed},
        {"no such hour", signedText(Text({ItemLine("Vuq.exe", kVuq, "201303152405")}, 1)), ZManifestManager::msFailed},
        {"header date", signedText("TzManifest000120131301\r\n" + vuq + "\r\nTzManifest000001\r\n"),
         ZManifestManager::msFailed},
        {"header signature", signedText("TzManifesX000120130315\r\n" + vuq + "\r\nTzManifest000001\r\n"),
         ZManifestManager::msStopped},
        {"trailer signature", signedText("TzManifest000120130315\r\n" + vuq + "\r\nTzManifesX000001\r\n"),
         ZManifestManager::msStopped},
        {"header alone", signedText("TzManifest000120130315\r\n"), ZManifestManager::msStopped},
        {"empty text", signedText(""), ZManifestManager::msStopped},
        {"wrong key",
         [&] {
             return Sign(Text({vuq, tray}, 2), other);
         },
         ZManifestManager::msStopped},
        {"not signed at all",
         [&] {
             return Text({vuq, tray}, 2);
         },
         ZManifestManager::msStopped},
        // Leading zero bytes do not change what a signed text opens to, so they set the size exactly.
        {"exactly the largest size",
         [&] {
             return AtSize(Sign(Text({vuq, tray}, 2), key_), kMax);
         },
         ZManifestManager::msValid},
        {"one byte over the largest size",
         [&] {
             return AtSize(Sign(Text({vuq, tray}, 2), key_), kMax + 1);
         },
         ZManifestManager::msStopped},
        {"name with ..", signedText(Text({ItemLine("../Vuq.exe", kVuq)}, 1)), ZManifestManager::msFailed},
        {"name ..", signedText(Text({ItemLine("..", "")}, 1)), ZManifestManager::msFailed},
        {"absolute name", signedText(Text({ItemLine(At("Vuq.exe"), kVuq)}, 1)), ZManifestManager::msFailed},
        {"name in a subfolder", signedText(Text({ItemLine("sub/x", kVuq)}, 1)), ZManifestManager::msFailed},
        {"backslash in a name", signedText(Text({ItemLine("sub\\x", kVuq)}, 1)), ZManifestManager::msFailed},
        {"NUL in a name", signedText(Text({ItemLine(std::string("Vuq.exe\0x", 9), kVuq)}, 1)),
         ZManifestManager::msFailed},
        {"FIFO listed", signedText(Text({ItemLine("fifo", "")}, 1)), ZManifestManager::msFailed},
        {"symbolic link listed", signedText(Text({ItemLine("link", kVuq)}, 1)), ZManifestManager::msFailed},
        {"folder listed", signedText(Text({ItemLine("sub", "")}, 1)), ZManifestManager::msFailed},
    };
    for (const Case& c : cases) {
        TempDir::WriteFile(At("Manifest"), c.stored());
        EXPECT_EQ(Check(), c.status) << c.what;
    }
}

TEST_F(ManifestTest, MismatchIsLoggedAndTheOtherItemsAreStillChecked)
{
    WriteManifest(Text({ItemLine("Vuq.exe", "other bytes"), ItemLine("VuqTray.exe", kTray)}, 2));
    EXPECT_EQ(Check(), ZManifestManager::msStopped);
    EXPECT_EQ(log_.lines, (std::vector<std::string>{
                              "CRC32 mismatch on 2013-03-15 14:05              11 Vuq.exe",
                              "2013-03-15 14:05         100,000 VuqTray.exe",
                          }));
    EXPECT_EQ(verified_, 1u);
}

TEST_F(ManifestTest, WithoutTheCrcCheckNothingIsEverValid)
{
    WriteManifest(Standard());
    EXPECT_EQ(Check(false), ZManifestManager::msStopped);
    EXPECT_EQ(verified_, 2u);
    EXPECT_EQ(log_.lines, (std::vector<std::string>{
                              "CRC not checked on 2013-03-15 14:05              21 Vuq.exe",
                              "CRC not checked on 2013-03-15 14:05         100,000 VuqTray.exe",
                          }));
}

TEST_F(ManifestTest, MissingOrUnopenableManifest)
{
    EXPECT_EQ(Check(), ZManifestManager::msStopped);  // none there
    EXPECT_TRUE(log_.lines.empty());
    ASSERT_EQ(mkfifo((At("Manifest")).c_str(), 0600), 0);
    EXPECT_EQ(Check(), ZManifestManager::msFailed);  // and no hang on the FIFO
    ASSERT_EQ(unlink((At("Manifest")).c_str()), 0);
    TempDir::WriteFile(At("real"), Sign(Standard(), key_));
    ASSERT_EQ(symlink((At("real")).c_str(), (At("Manifest")).c_str()), 0);
    EXPECT_EQ(Check(), ZManifestManager::msFailed);
}

TEST_F(ManifestTest, KeyMustBeConfiguredAndUsable)
{
    WriteManifest(Standard());
    struct Case {
        std::string exponent, modulus, reason;
    } cases[] = {
        {"65537", "", "no modulus"},
        {"", key_.NDecimal, "no exponent"},
        {"65537", key_.NDecimal + "x", "not a decimal number"},
        {"-3", key_.NDecimal, "not a decimal number"},
        {"1", key_.NDecimal, "exponent out of range"},
        {key_.NDecimal, key_.NDecimal, "exponent out of range"},
        {"65537", "1000000000000000000000000000000000001", "modulus of 120 bits"},
        {"65537", key_.NDecimal.substr(0, key_.NDecimal.size() - 1) + "8", "even modulus"},
    };
    for (const Case& c : cases) {
        log_.lines.clear();
        ZManifestManager manager(dir_, log_.Proc());
        manager.Validate(c.exponent, c.modulus, true);
        EXPECT_EQ(manager.Status(), ZManifestManager::msStopped) << c.reason;
        EXPECT_EQ(log_.lines, std::vector<std::string>{"Manifest public key not usable (" + c.reason +
                                                       "): the manifest cannot be verified"});
    }
}

TEST_F(ManifestTest, FolderWithOrWithoutTrailingSeparatorAndRepeatedValidation)
{
    WriteManifest(Standard());
    for (const std::string& folder : {dir_, dir_ + "/"}) {
        ZManifestManager manager(folder, nullptr);
        manager.Validate(key_.EDecimal, key_.NDecimal, true);
        EXPECT_TRUE(manager.IsValid()) << folder;
        manager.Validate(key_.EDecimal, key_.NDecimal, true);  // a second run counts its items afresh
        EXPECT_TRUE(manager.IsValid()) << folder;
        EXPECT_EQ(manager.Verified().size(), 2u);
        manager.ClearItems();
        EXPECT_EQ(manager.Status(), ZManifestManager::msNotRun);
        EXPECT_TRUE(manager.Verified().empty());
    }
}

TEST(ManifestLines, ColumnsAndDefaults)
{
    ZManifestHeader header;
    header.Parse("TzManifest004220130315");
    EXPECT_EQ(header.Signature, "TzManifest");
    EXPECT_EQ(header.ManifestNumber, 42);
    EXPECT_EQ(header.ManifestDate, EncodeDate(2013, 3, 15));
    header.Parse("TzManifestxxxxyyyymmdd");
    EXPECT_EQ(header.ManifestNumber, 0);
    EXPECT_EQ(header.ManifestDate, EncodeDate(1980, 12, 31));
    header.Parse("TzManifest00422013031");  // 21 characters: not read
    EXPECT_EQ(header.Signature, "");

    ZManifestTrailer trailer;
    trailer.Parse("TzManifest000017");
    EXPECT_EQ(trailer.ItemCount, 17);
    trailer.Parse("TzMani");
    EXPECT_EQ(trailer.Signature, "TzMani");
    EXPECT_EQ(trailer.ItemCount, 0);
    trailer.Parse("TzMan");
    EXPECT_EQ(trailer.Signature, "");

    ZDirectoryItem item;
    EXPECT_EQ(item.FileCRC, 0xFFFFFFFFu);
    item.Parse("201303151405000012345601ABCDEFmy file.exe  ");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", item.FileStamp), "2013-03-15 14:05");
    EXPECT_EQ(item.FileSize, 123456);
    EXPECT_EQ(item.FileCRC, 0x01ABCDEFu);
    EXPECT_EQ(item.FileName, "my file.exe  ");
    item.Parse("yyyymmddhhnnsssssssssszzzzzzzzname");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", item.FileStamp), "1980-12-31 00:00");
    EXPECT_EQ(item.FileSize, 0);
    EXPECT_EQ(item.FileCRC, 0xFFFFFFFFu);
    EXPECT_EQ(item.FileName, "name");
    item.Parse("20130315140500000123450");  // shorter than 27: every default
    EXPECT_EQ(item.FileName, "");
    EXPECT_EQ(item.FileSize, 0);
    item.Parse("201303151405000012345601ABC");  // 27 characters: a short CRC column, no name
    EXPECT_EQ(item.FileCRC, 0x01ABCu);
    EXPECT_EQ(item.FileName, "");
}

TEST(ManifestKey, TheBuildCarriesAUsableKey)
{
    // A build without a key of its own makes a development key pair; either way the key opens manifests.
    ZBigInt e, n;
    EXPECT_EQ(RsaPublicKeyProblem(ZManifestManager::BuiltInExponent(), ZManifestManager::BuiltInModulus(), e, n), "");
    EXPECT_EQ(ZManifestManager::BuiltInExponent(), "65537");
    EXPECT_EQ(ZManifestManager::BuiltInModulus().size(), 154u);
}
