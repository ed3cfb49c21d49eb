#include "core/BuildManager.h"

#include <cctype>
#include <vector>

#include "core/Errors.h"
#include "core/Format.h"
#include "core/NumberText.h"
#include "core/RecordText.h"

#ifndef VUQ_FILE_VERSION
#define VUQ_FILE_VERSION ""
#endif

namespace {

constexpr std::int32_t kNoVersionBuild = 1000;
constexpr std::size_t kMaxEntryName = 32;

}  // namespace

ZBuildManager::ZBuildManager() : ZBuildManager(ProgramFileVersion()) {}

ZBuildManager::ZBuildManager(const std::optional<std::string>& fileVersion) : FBuild(kNoVersionBuild)
{
    if (!fileVersion) return;
    std::size_t at = 0;
    for (int dots = 0; dots < 3; ++dots) {
        at = fileVersion->find('.', at);
        if (at == std::string::npos) return;
        ++at;
    }
    std::int32_t build = 0;
    FBuild = TryStrToInt(fileVersion->substr(at), build) ? build : 0;
}

std::string ZBuildManager::ProgramFileVersion() { return VUQ_FILE_VERSION; }

std::string EncodeUpdateFileName(const std::string& name)
{
    std::string base = name, ext = "tz$";
    if (std::size_t dot = name.find('.'); dot != std::string::npos) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    while (ext.size() < 3) ext += '$';
    return base + "_" + ext[2] + "." + ext.substr(0, 2) + "_";
}

std::string DecodeUpdateFileName(const std::string& coded)
{
    const std::size_t dot = coded.find('.');
    if (dot == std::string::npos) return coded + ".err";
    const std::string base = coded.substr(0, dot);
    std::string ext = coded.substr(dot + 1);
    if (base.size() < 2 || base[base.size() - 2] != '_' || ext.size() != 3) return coded + ".er0";
    const char moved = base.back();
    const std::string real = base.substr(0, base.size() - 2);
    // The mark of a name without extension; with another moved character it is an extension beginning "tz".
    if (ext == "tz_" && moved == '$') return real;
    if (moved != '$')
        ext[2] = moved;
    else if (ext[1] == '$')
        ext.resize(1);
    else
        ext.resize(2);
    return real + "." + ext;
}

namespace {

// A date or a time as a pattern reads and writes it.
struct XStampFields {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0;
};

// One piece of a pattern: a run of one letter, the AM/PM mark, or a literal character.
struct XPatternToken {
    char Letter = 0;  // 0 for a literal, 'A' for the AM/PM mark
    std::size_t Count = 0;
    char Literal = 0;
};

std::vector<XPatternToken> Tokenize(const std::string& pattern)
{
    static const std::string kLetters = "dMyhHms";
    std::vector<XPatternToken> tokens;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 5, "AM/PM") == 0 || pattern.compare(i, 2, "tt") == 0) {
            tokens.push_back({'A', 0, 0});
            i += pattern[i] == 't' ? 2 : 5;
        } else if (kLetters.find(pattern[i]) != std::string::npos) {
            std::size_t j = i;
            while (j < pattern.size() && pattern[j] == pattern[i]) ++j;
            tokens.push_back({pattern[i], j - i, 0});
            i = j;
        } else {
            tokens.push_back({0, 0, pattern[i++]});
        }
    }
    return tokens;
}

std::string WriteStamp(const std::string& pattern, const XStampFields& f)
{
    std::string out;
    for (const XPatternToken& t : Tokenize(pattern)) {
        int value = 0;
        switch (t.Letter) {
        case 0: out += t.Literal; continue;
        case 'A': out += f.Hour < 12 ? "AM" : "PM"; continue;
        case 'y': out += t.Count <= 2 ? Format("%2.2d", f.Year % 100) : Format("%4.4d", f.Year); continue;
        case 'd': value = f.Day; break;
        case 'M': value = f.Month; break;
        case 'h': value = f.Hour % 12 == 0 ? 12 : f.Hour % 12; break;
        case 'H': value = f.Hour; break;
        case 'm': value = f.Minute; break;
        case 's': value = f.Second; break;
        }
        out += t.Count == 1 ? Format("%d", value) : Format("%2.2d", value);
    }
    return out;
}

// Reads text by the pattern; false when it does not follow the pattern throughout.
bool ReadStamp(const std::string& pattern, const std::string& text, XStampFields& f)
{
    std::size_t at = 0;
    auto digits = [&](std::size_t least, std::size_t most, int& value) {
        std::size_t n = 0;
        value = 0;
        while (n < most && at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            value = value * 10 + (text[at++] - '0');
            ++n;
        }
        return n >= least;
    };
    int hour12 = -1;
    bool pm = false, haveMark = false;
    for (const XPatternToken& t : Tokenize(pattern)) {
        bool ok = true;
        switch (t.Letter) {
        case 0: ok = at < text.size() && text[at++] == t.Literal; break;
        case 'A': {
            std::string mark = text.substr(at, 2);
            for (char& c : mark) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            ok = mark == "AM" || mark == "PM";
            pm = mark == "PM";
            haveMark = true;
            at += 2;
            break;
        }
        case 'y':
            ok = t.Count <= 2 ? digits(2, 2, f.Year) : digits(4, 4, f.Year);
            if (ok && t.Count <= 2) f.Year += f.Year < 50 ? 2000 : 1900;
            break;
        case 'd': ok = digits(t.Count == 1 ? 1 : 2, 2, f.Day); break;
        case 'M': ok = digits(t.Count == 1 ? 1 : 2, 2, f.Month); break;
        case 'h': ok = digits(t.Count == 1 ? 1 : 2, 2, hour12) && hour12 >= 1 && hour12 <= 12; break;
        case 'H': ok = digits(t.Count == 1 ? 1 : 2, 2, f.Hour); break;
        case 'm': ok = digits(t.Count == 1 ? 1 : 2, 2, f.Minute); break;
        case 's': ok = digits(t.Count == 1 ? 1 : 2, 2, f.Second); break;
        }
        if (!ok) return false;
    }
    if (hour12 >= 0) {
        if (!haveMark) return false;  // a 12-hour clock without its mark is ambiguous
        f.Hour = hour12 % 12 + (pm ? 12 : 0);
    }
    return at == text.size();
}

std::vector<std::string> SplitTabs(const std::string& line, std::size_t most)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (fields.size() + 1 < most) {
        std::size_t tab = line.find('\t', from);
        if (tab == std::string::npos) break;
        fields.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
    fields.push_back(line.substr(from));
    return fields;
}

}  // namespace

std::string FormatDirectoryLine(const XUpdateFileEntry& entry, const XDirectoryLineFormat& format)
{
    const XDateTimeParts p = DecodeDateTime(entry.Stamp);
    const XStampFields f{p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second};
    return entry.Name + "\t" + WriteStamp(format.DateFormat, f) + "\t" + WriteStamp(format.TimeFormat, f) + "\t" +
           std::to_string(entry.Size);
}

void ParseDirectoryLine(XUpdateFileEntry& entry, const std::string& line, const XDirectoryLineFormat& format)
{
    // Four fields; whatever follows a fourth TAB is a fifth, not read.
    const std::vector<std::string> fields = SplitTabs(line, 5);
    const std::string date = fields.size() > 1 ? fields[1] : std::string();
    const std::string time = fields.size() > 2 ? fields[2] : std::string();
    const std::string size = fields.size() > 3 ? fields[3] : std::string();

    XStampFields d, t;
    TDateTime day = 0, clock = 0;
    if (!ReadStamp(format.DateFormat, date, d) || !TryEncodeDate(d.Year, d.Month, d.Day, day))
        throw EConvertError(Format("'%s' is not a valid date", date.c_str()));
    if (!ReadStamp(format.TimeFormat, time, t) || !TryEncodeTime(t.Hour, t.Minute, t.Second, 0, clock))
        throw EConvertError(Format("'%s' is not a valid time", time.c_str()));
    std::int32_t bytes = 0;
    if (!TryStrToInt(size, bytes)) throw EConvertError(Format("'%s' is not a valid integer value", size.c_str()));

    entry.Name = fields[0].substr(0, kMaxEntryName);
    entry.Stamp = ComposeDateTime(day, clock);
    entry.Size = bytes;
}
