#include "core/_VuqTrackHandler.h"

#include "core/Format.h"
#include "core/RecordText.h"
#include "core/SecureWipe.h"
#include "core/_VuqConsole.h"

namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void ZVuqTrackHandler::Clear()
{
    SecureWipe(FTrack);
    SecureWipe(FAccountNumber);
}

void ZVuqTrackHandler::AssignSwipe(const std::string& text)
{
    Clear();
    FTrack = UpperCaseAscii(text);
    ParseTrack();
}

void ZVuqTrackHandler::ParseTrack()
{
    const std::string& t = FTrack;
    if (t.size() < 3) {
        WriteLog("Track", Format("bytes equal to %d", static_cast<int>(t.size())), llError);
        return;
    }
    // From index start (counted from 0): blanks are skipped, digits taken, anything else ends the number.
    auto scanNumber = [&](std::size_t start) {
        for (std::size_t i = start; i < t.size(); ++i) {
            if (t[i] == ' ') continue;
            if (!IsDecimalDigit(t[i])) break;
            FAccountNumber += t[i];
        }
    };
    const char first = t[0];
    if (first == ';' && IsDecimalDigit(t[1]) && t.find('=') != std::string::npos) {
        scanNumber(1);  // track 2
    } else if (first == '%' && t[1] == 'B' && IsDecimalDigit(t[2])) {
        scanNumber(2);  // track 1
    } else if (first == 'M') {
        scanNumber(1);  // the keyed form
    } else if (first == ';' || first == '%') {
        // Any other shape: every digit up to the first "?" that follows one.
        for (std::size_t i = 1; i < t.size(); ++i) {
            if (IsDecimalDigit(t[i]))
                FAccountNumber += t[i];
            else if (t[i] == '?' && !FAccountNumber.empty())
                break;
        }
    }
}
