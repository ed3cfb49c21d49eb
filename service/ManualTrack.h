// The keyed card text ("M", account, "=", YYMM, rest, "?") turned into the track form the POS program
// expects, by the MANUALTRACK setting: "M" the text unchanged, "1" track 1, "2" track 2, "3" track 1 then
// track 2, anything else an empty text. A text that does not begin with "M" comes back unchanged (when it
// has two or more characters); a keyed text without "=", four expiry characters or the closing "?" gives
// an empty text. The caller wipes what it gets.
#pragma once

#include <string>

std::string ManualTrackText(const std::string& text, const std::string& manualTrack, const std::string& manualName);
