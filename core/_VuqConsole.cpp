#include "core/_VuqConsole.h"

#include <memory>
#include <shared_mutex>

#include "core/Format.h"
#include "core/LogManager.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace {

// The unit's variables under one lock: routines that use the log object hold it shared, StartLog and
// StopLog exclusive, so the object is never freed under a writer.
struct XConsole {
    std::shared_mutex Lock;
    std::unique_ptr<ZLogManager> GlobalLog;
    std::string LogName;
    bool DebugMirror = false;
};

// Never destroyed: threads may still log while the program exits.
XConsole& Console()
{
    static XConsole* console = new XConsole;
    return *console;
}

// A line without a log object goes to standard error; sensitive lines are not shown at all.
void WriteLate(const std::string& name, const std::string& text, int level)
{
    if (level > llDebug) return;
    plat::WriteStandardError(LogLineHead(name, LogStampNow().Time) + text + "\n");
}

}  // namespace

void StartLog(const std::string& name, const std::string& filePrefix, bool mirror)
{
    auto log = std::make_unique<ZLogManager>(name, filePrefix);
    std::unique_ptr<ZLogManager> old;
    {
        XConsole& c = Console();
        std::unique_lock lock(c.Lock);
        c.LogName = name;
        old = std::move(c.GlobalLog);
        c.GlobalLog = std::move(log);
        c.DebugMirror = mirror;
    }
}

void StopLog()
{
    std::unique_ptr<ZLogManager> old;
    {
        XConsole& c = Console();
        std::unique_lock lock(c.Lock);
        old = std::move(c.GlobalLog);
        c.DebugMirror = false;
    }
    // Freed outside the lock: its last lines are written while late lines already go to standard error.
}

bool LogDrops(int level)
{
    XConsole& c = Console();
    std::shared_lock lock(c.Lock);
    const ZLogManager* log = c.GlobalLog.get();
    return log ? !c.DebugMirror && log->Drops(level) : level > llDebug;
}

void WriteLog(const std::string& name, const std::string& text, int level)
{
    XConsole& c = Console();
    std::shared_lock lock(c.Lock);
    ZLogManager* log = c.GlobalLog.get();
    if (!log) return WriteLate(name, text, level);
    if (!c.DebugMirror && log->Drops(level)) return;

    const XLogStamp& stamp = LogStampNow();
    const std::string day = stamp.Day;  // the stamp changes when this thread asks for a later one
    std::string line = LogLineHead(name, stamp.Time, level > llDebug ? 64 : text.size());
    if (level > llDebug) {
        std::string cipher = log->EncryptText(text);
        line += "@@ETEXT=";
        line += cipher.empty() ? Format("%zu bytes (not shown)", text.size()) : cipher;
    } else {
        line += text;
    }
    if (c.DebugMirror) plat::WriteStandardError(Format("%-12.12s ", c.LogName.c_str()) + line + "\n");
    log->QueueLine(level, day, std::move(line));
}

void ApplicationException(const std::string& message)
{
    const plat::LocalTime t = plat::ToLocalTime(plat::CurrentClock().WallNs());
    WriteLog("Exception",
             Format("%2.2d/%2.2d %2.2d:%2.2d:%2.2d %s", t.month, t.day, t.hour, t.minute, t.second, message.c_str()),
             llError);
}

void LogHexDump(const std::string& name, const std::string& title, int length, const void* data, int maxShown,
                int level)
{
    if (length <= 0 || !data || LogDrops(level)) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    int shown = maxShown != 0 && maxShown < length ? maxShown : length;
    int width = length > 32 ? 16 : 8;
    if (maxShown != 0)
        WriteLog(name, Format("%s === BEGINS  %d Bytes (%d Bytes Shown)", title.c_str(), length, shown), level);
    else
        WriteLog(name, Format("%s === BEGINS  %d Bytes", title.c_str(), length), level);
    for (int offset = 0; offset < shown; offset += width) {
        std::string row = Format("%s %4.4d: ", title.c_str(), offset);
        for (int i = offset; i < offset + width; ++i) row += i < shown ? Format("%2.2x ", bytes[i]) : "   ";
        row += "   ";
        for (int i = offset; i < offset + width; ++i) {
            if (i >= shown)
                row += ' ';
            else
                row += bytes[i] >= 32 && bytes[i] <= 122 ? static_cast<char>(bytes[i]) : '.';
        }
        WriteLog(name, row, level);
    }
    WriteLog(name, Format("%s === ENDS", title.c_str()), level);
}

void FlushLog()
{
    XConsole& c = Console();
    std::shared_lock lock(c.Lock);
    if (c.GlobalLog) c.GlobalLog->Flush();
}

void ConfigureLog(bool enabled, const std::string& directory, int level, int days, const std::string& publicKey)
{
    XConsole& c = Console();
    std::shared_lock lock(c.Lock);
    if (c.GlobalLog) c.GlobalLog->Configure(enabled, directory, level, days, publicKey);
}

std::int32_t GetLogLevel()
{
    XConsole& c = Console();
    std::shared_lock lock(c.Lock);
    return c.GlobalLog ? c.GlobalLog->GetLevel() : llDebug;
}

void SetLogRoot(const std::string& folder)
{
    XConsole& c = Console();
    std::shared_lock lock(c.Lock);
    if (c.GlobalLog) c.GlobalLog->SetLogRoot(folder);
}

void UseHostLogFolder(const std::string& folder)
{
    if (folder.empty()) return;
    SetLogRoot(folder);
    ConfigureLog(true, folder, llDebug, 3650, "");
}

void SetLogFileLimit(std::int64_t bytes)
{
    XConsole& c = Console();
    std::shared_lock lock(c.Lock);
    if (c.GlobalLog) c.GlobalLog->SetDayFileLimit(bytes);
}

bool LogAcceptsDirectory(const std::string& directory)
{
    XConsole& c = Console();
    std::shared_lock lock(c.Lock);
    return c.GlobalLog && c.GlobalLog->AcceptsDirectory(directory);
}

ZLogManager* GlobalLog()
{
    XConsole& c = Console();
    std::shared_lock lock(c.Lock);
    return c.GlobalLog.get();
}

std::string LogName()
{
    XConsole& c = Console();
    std::shared_lock lock(c.Lock);
    return c.LogName;
}

bool DebugMirror()
{
    XConsole& c = Console();
    std::shared_lock lock(c.Lock);
    return c.DebugMirror;
}
