// The program's log as all other code sees it: one process-wide log object and the routines around it.
#pragma once

#include <functional>
#include <string>

// Log levels: a line is written when its level is at most the configured level (default 3).
enum XLogLevel : int {
    llError = 0,      // failures and exceptions
    llInfo = 1,       // life-cycle events
    llDetail = 2,
    llDebug = 3,      // traces and hex dumps
    llSensitive = 4,  // written only encrypted
};

// A log callback: a thread's Log, or any routine taking a text and a level.
using ZLogProc = std::function<void(const std::string& text, int level)>;

void StartLog(const std::string& name, const std::string& filePrefix, bool mirror);
void StopLog();
void WriteLog(const std::string& name, const std::string& text, int level);
void LogHexDump(const std::string& name, const std::string& title, int length, const void* data, int maxShown,
                int level);
void FlushLog();
void ConfigureLog(bool enabled, const std::string& directory, int level, int days, const std::string& publicKey);
