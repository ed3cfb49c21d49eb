#include "platform/IniFile.h"

#include <string_view>

#include "platform/AtomicFile.h"
#include "platform/TextCase.h"

namespace plat {

namespace {

std::string_view Trim(std::string_view s)
{
    const char* blanks = " \t\r";
    std::size_t start = s.find_first_not_of(blanks);
    if (start == std::string_view::npos) return {};
    std::size_t end = s.find_last_not_of(blanks);
    return s.substr(start, end - start + 1);
}

std::string_view Unquoted(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

IniFile::IniFile(const std::string& path)
{
    std::string text;
    if (ReadWholeFile(path, text, kMaxSize) == 0) Parse(text);
}

IniFile IniFile::FromText(std::string_view text)
{
    IniFile settings;
    if (text.size() <= kMaxSize) settings.Parse(text);
    return settings;
}

void IniFile::Parse(std::string_view text)
{
    std::string_view rest(text);
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    std::string section;
    bool inSection = false;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = Trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            if (close == std::string_view::npos) continue;
            section = std::string(Trim(line.substr(1, close - 1)));
            inSection = true;
            continue;
        }
        std::size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos) continue;
        entries_.push_back(Entry{section, std::string(Trim(line.substr(0, equals))),
                                 std::string(Unquoted(Trim(line.substr(equals + 1))))});
    }
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& fallback) const
{
    for (const Entry& e : entries_)
        if (SameTextIgnoringCase(e.section, section) && SameTextIgnoringCase(e.key, key)) return e.value;
    return fallback;
}

}  // namespace plat
