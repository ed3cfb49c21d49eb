// The current swipe: its text, upper-cased, and the account number found in it (track 2, track 1, or
// the keyed form "M", account number, "=", expiry as YYMM, "?"). Nothing else is extracted or checked.
#pragma once

#include <string>

class ZVuqTrackHandler {
public:
    ZVuqTrackHandler() = default;
    ~ZVuqTrackHandler() { Clear(); }
    ZVuqTrackHandler(const ZVuqTrackHandler&) = delete;
    ZVuqTrackHandler& operator=(const ZVuqTrackHandler&) = delete;

    // Both fields emptied (overwritten first: they hold card data).
    void Clear();
    // Keeps the text upper-cased (letters a to z only) and parses its account number.
    void AssignSwipe(const std::string& text);

    const std::string& GetAccountNumber() const { return FAccountNumber; }
    const std::string& GetTrack() const { return FTrack; }

private:
    void ParseTrack();

    std::string FTrack;
    std::string FAccountNumber;  // digits only, possibly empty
};
