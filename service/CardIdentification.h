// Card classes and the keyed card text, as pure functions of their inputs: which class a swiped or keyed
// number belongs to under the gateway's card-range tables (BINCLERK, BINSTANDARD, BINPASSTHRU), the clear
// part of a type-1 encrypting reader's block, and the keyed text "M" account "=" YYMM rest "?" turned into the
// track form MANUALTRACK asks for. The controller wraps these with its own state (the track handler and the
// keyed-block flag); nothing here keeps state or touches the machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/_VuqConsole.h"

// The result of a card identification.
enum XCardClass : std::uint8_t {
    ccClerk = 0,            // a clerk card
    ccActivePassThru = 1,   // the operator picks POS logon or manual entry
    ccPassivePassThru = 2,  // the raw track is typed into the POS window
    ccPayment = 3,          // protected and stored with the gateway
    ccEncryptedBlock = 4,   // an encrypting reader's block, stored as it is
};

// The value of a gateway parameter by name (empty when absent).
using ZParameterLookup = std::function<std::string(const std::string& name)>;

// The class of a number (an account number, or a reader's block) under the card-range tables. KeyedBlock is
// set when the number is an encrypting reader's block of a card keyed on the reader. Log lines show at most
// the first six digits of a card number and no digit of a clerk number.
std::uint8_t ClassifyCardNumber(const std::string& Number, const ZParameterLookup& Parameter, bool& KeyedBlock,
                                const ZLogProc& Log);

// A track from which no account number could be read (AccountNumber, as the track parser found it, has fewer
// than 4 characters) but which holds a run of 13 to 19 digits passing the Luhn check: a payment card read
// badly, whose track must never be typed as a pass-through card's.
bool IsUnreadCardTrack(const std::string& AccountNumber, const std::string& Track);

// Characters 7-8 of an encrypting reader's block, upper-cased, are "C0": the card was keyed on the reader.
bool IsKeyedBlockMark(const std::string& Block);

// Characters 7-8 of a type-1 reader's block are "83": the block carries a clear part.
bool HasClearPart(const std::string& Block);

// The clear part of a type-1 reader's "83" block: from character 21, as long as the three hexadecimal
// lengths at characters 11-16 add up to, less one (shorter when the block ends first).
std::string P2PEClearPart(const std::string& Block);

// The keyed text in the form ManualTrack names: "M" itself, "1" track 1 (with ManualName, or "MANUALLY KEYED /"
// without one), "2" track 2, "3" both; any other value an empty text. A text that does not begin with "M"
// comes back unchanged (when it has two characters or more); a keyed text without "=", four expiry
// characters or the closing "?" gives an empty text.
std::string ManualTrackText(const std::string& Text, const std::string& ManualTrack, const std::string& ManualName);
