// Interim: lines go to standard error until the buffered daily log is in place.
#include "core/_VuqConsole.h"

#include <cstdio>

void StartLog(const std::string&, const std::string&, bool) {}
void StopLog() {}
void WriteLog(const std::string& name, const std::string& text, int level)
{
    if (level <= llDebug) std::fprintf(stderr, "%-10.10s %s\n", name.c_str(), text.c_str());
}
void LogHexDump(const std::string&, const std::string&, int, const void*, int, int) {}
void FlushLog() {}
void ConfigureLog(bool, const std::string&, int, int, const std::string&) {}
