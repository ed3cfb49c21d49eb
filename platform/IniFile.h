// A settings file of "[section]" headers and "key=value" lines, read as the classic profile functions
// read one: section and key names compared without regard to case (ASCII), blanks around names and
// values dropped, a value enclosed in a pair of matching quotes (' or ") taken without them, the first
// line of a key winning (a section named twice counts as one), lines ending in CR LF or LF alike, a UTF-8 byte-order
// mark at the start ignored. Lines that are neither (comments starting with ';' among them) are skipped.
//
// The file is read once, when the object is made; a missing or unreadable file reads as empty. Read-only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

class IniFile {
public:
    explicit IniFile(const std::string& path);
    // The settings of a file's text.
    static IniFile FromText(std::string_view text);

    // The value of the key in the section; fallback when either is missing. A key that is present with an
    // empty value reads as empty.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback) const;

    // Files (and texts) larger than this read as empty.
    static constexpr std::size_t kMaxSize = 64 * 1024;

private:
    IniFile() = default;
    void Parse(std::string_view text);

    struct Entry {
        std::string section, key, value;
    };
    std::vector<Entry> entries_;
};

}  // namespace plat
