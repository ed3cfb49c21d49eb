// The running program's build number, the coded names under which downloaded update files wait beside
// the installed ones, and the directory line that describes one update file on the update link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/DateTime.h"

// The build number: the fourth part of the program's version text ("4.6.0.2115" gives 2115).
class ZBuildManager {
public:
    // Reads the running program's version text.
    ZBuildManager();
    // Reads the given version text; none means the program carries no version.
    explicit ZBuildManager(const std::optional<std::string>& fileVersion);

    std::int32_t Build() const { return FBuild; }

    // The version text the build gave every program: the project version and the build number.
    static std::string ProgramFileVersion();

private:
    std::int32_t FBuild;
};

// The coded name of an update file: "Vuq.exe" becomes "Vuq_e.ex_". Pure text: never a path.
std::string EncodeUpdateFileName(const std::string& name);
// The real name of a coded one; a text that is not a coded name comes back with ".err" or ".er0" added.
std::string DecodeUpdateFileName(const std::string& coded);

// One entry of an update directory listing.
struct XUpdateFileEntry {
    std::string Name;       // at most 32 characters
    TDateTime Stamp = 0;    // the file's date and time
    std::int32_t Size = 0;  // in bytes
};

// How a directory line writes its date and time; both ends of the update link must use the same.
// Pattern letters: d dd day, M MM month, yy yyyy year (two digits read as 1950 to 2049), h hh hour of a
// 12-hour clock, H HH hour of a 24-hour clock, m mm minute, s ss second; "AM/PM" or "tt" the AM or PM
// mark. One letter writes no leading zero and reads one or two digits. Any other character stands for
// itself. The default is what a US-English Windows writes.
struct XDirectoryLineFormat {
    std::string DateFormat = "M/d/yyyy";
    std::string TimeFormat = "h:mm:ss AM/PM";
};

// Name, date, time and size separated by TAB characters.
std::string FormatDirectoryLine(const XUpdateFileEntry& entry, const XDirectoryLineFormat& format = {});
// Reads a directory line into entry: the name before the first TAB, then the date, the time and the size,
// each up to the next TAB; anything after a fourth TAB is not read. A field that cannot be read raises
// EConvertError and leaves entry as it was.
void ParseDirectoryLine(XUpdateFileEntry& entry, const std::string& line, const XDirectoryLineFormat& format = {});
