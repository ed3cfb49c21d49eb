// The log of a real program of the suite as its test reads it: every day file of the program's prefix
// ("SV" the service, "TR" the tray) in the trace folder of the program folder, joined in the order of
// their names (the order of their days); and two searches in such texts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

std::string ServiceLogText(const std::string& programFolder, const std::string& prefix = "SV");

// How often the part occurs in the text.
std::size_t CountOf(const std::string& text, const std::string& part);
// Where the last of the parts ends when each is found after the one before (from the given place on);
// npos when one is missing.
std::size_t InOrder(const std::string& text, const std::vector<std::string>& parts, std::size_t from = 0);
