// The program's log as all other code sees it: one process-wide log object and the routines around it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class ZLogManager;

// Log levels: a line is written when its level is at most the configured level (default 3).
enum XLogLevel : int {
    llError = 0,  // failures and exceptions
    llInfo = 1,   // life-cycle events
    llDetail = 2,
    llDebug = 3,      // traces and hex dumps
    llSensitive = 4,  // written only encrypted
};

// A log callback: a thread's Log, or any routine taking a text and a level.
using ZLogProc = std::function<void(const std::string& text, int level)>;

// Creates the process-wide log object (a running one is stopped first). Mirror: every line also goes to
// standard error, this system's debugger output.
void StartLog(const std::string& name, const std::string& filePrefix, bool mirror);
// Frees the log object, which writes everything still queued. Lines written before StartLog or after
// StopLog go to standard error (levels 0 to 3 only).
void StopLog();
// Formats a line on the calling thread, encrypts it when the level is above 3, queues it and mirrors it.
void WriteLog(const std::string& name, const std::string& text, int level);
// The handler of an exception that reached a thread's or the program's top: the current time as
// "mm/dd hh:nn:ss", a blank and the message under the name "Exception" at level 0; the program goes on.
void ApplicationException(const std::string& message);
// Whether WriteLog would drop a line of this level at once (so a caller need not format it).
bool LogDrops(int level);
// A buffer as hex rows through WriteLog: 8 bytes a row, 16 when longer than 32; MaxShown 0 shows all.
void LogHexDump(const std::string& name, const std::string& title, int length, const void* data, int maxShown,
                int level);
// One processing step of the log object; the service and the tray call it every 10 s.
void FlushLog();
void ConfigureLog(bool enabled, const std::string& directory, int level, int days, const std::string& publicKey);

// The highest level the process-wide log object writes (3 when there is none).
std::int32_t GetLogLevel();
// The folder under which the log may be placed (default: the program folder's trace folder). For the
// program's own set-up (and tests), never from outside input; takes effect at the next ConfigureLog.
void SetLogRoot(const std::string& folder);
// A log in a folder the program's host chose (a test's), when the folder text is not empty: the folder becomes
// the log root and the log folder, at level 3, and its day files are kept (3650 days).
void UseHostLogFolder(const std::string& folder);
// The size a day file of the log may reach, in bytes (not positive: the default).
void SetLogFileLimit(std::int64_t bytes);
// Whether ConfigureLog would take this folder text: it lies under the log root (false without a log object).
bool LogAcceptsDirectory(const std::string& directory);

// The unit's variables. GlobalLog is empty outside StartLog..StopLog; the object it returns may be used only
// by the thread that calls StopLog, before it does.
ZLogManager* GlobalLog();
std::string LogName();
bool DebugMirror();
