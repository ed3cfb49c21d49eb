// The log of a real program of the suite as its test reads it: every day file of the program's prefix
// ("SV" the service, "TR" the tray) in the trace folder of the program folder, joined in the order of
// their names (the order of their days).
#pragma once

#include <string>

std::string ServiceLogText(const std::string& programFolder, const std::string& prefix = "SV");
