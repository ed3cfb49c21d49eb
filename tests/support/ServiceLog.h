// The service's log as a test of the real program reads it: every day file ("SV...") in the trace folder
// of the program folder, joined.
#pragma once

#include <string>

std::string ServiceLogText(const std::string& programFolder);
