// Card classes under the card-range tables, the clear part of a type-1 block, and the keyed card text.
#include "service/CardIdentification.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Format.h"
#include "core/NumberText.h"
#include "core/P2PEGlobals.h"
#include "core/SecureWipe.h"

namespace {

constexpr int kMaxEntries = 9999;
constexpr std::int32_t kMaxCompared = 9;

// A number read from text, or the fallback when the text is not one.
std::int32_t NumberOr(const std::string& text, std::int32_t fallback)
{
    std::int32_t value;
    return TryStrToInt(text, value) ? value : fallback;
}

// The text with every character from position keep on replaced by "X".
std::string ShownPrefix(std::string text, std::size_t keep)
{
    for (std::size_t i = keep; i < text.size(); ++i) text[i] = 'X';
    return text;
}

// One comma-separated range entry: Low, High, Length (4 when present but not a number, capped at 9), Mode.
struct XRangeEntry {
    std::string Low, High, Mode = "?";
    std::int32_t Length = 0;
};

XRangeEntry SplitRange(const std::string& value)
{
    XRangeEntry entry;
    std::string field;
    int index = 0;
    for (char ch : value + ",") {
        if (ch != ',') {
            field += ch;
            continue;
        }
        switch (index++) {
        case 0: entry.Low = field; break;
        case 1: entry.High = field; break;
        case 2: entry.Length = NumberOr(field, 4); break;
        case 3: entry.Mode = field; break;
        default: break;
        }
        field.clear();
    }
    if (entry.Length > kMaxCompared) entry.Length = kMaxCompared;
    if (entry.Length < 0) entry.Length = 0;
    return entry;
}

// The leading Length characters of Low, High and the number as numbers (0, 9999 and 0 when not numbers).
struct XCompared {
    std::int32_t a, b, c;
};

XCompared Compare(const XRangeEntry& entry, const std::string& number)
{
    const std::size_t n = static_cast<std::size_t>(entry.Length);
    return {NumberOr(entry.Low.substr(0, n), 0), NumberOr(entry.High.substr(0, n), 9999),
            NumberOr(number.substr(0, n), 0)};
}

// The entries of a table, from 0001 up to the first one without a value; each stops the walk by returning true.
template <typename Each>
void ForEachEntry(const ZParameterLookup& Parameter, const char* table, Each each)
{
    for (int n = 1; n <= kMaxEntries; ++n) {
        const std::string value = Parameter(Format("%s%4.4d", table, n));
        if (value.empty() || each(value)) return;
    }
}

// Whether the digits pass the Luhn check.
bool PassesLuhn(std::string_view digits)
{
    int sum = 0;
    bool twice = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, twice = !twice) {
        int d = *it - '0';
        if (twice) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
    }
    return sum % 10 == 0;
}

}  // namespace

bool IsUnreadCardTrack(const std::string& AccountNumber, const std::string& Track)
{
    if (AccountNumber.size() >= 4) return false;
    constexpr std::size_t kShortest = 13, kLongest = 19;
    // The runs of digits, each whole; once more with the blanks inside a run skipped, as the track parser
    // skips them in a number.
    const auto holds = [&](bool skipBlanks) {
        std::string run;
        bool found = false;
        for (std::size_t i = 0; i <= Track.size() && !found; ++i) {
            const char ch = i < Track.size() ? Track[i] : '\0';
            if (ch >= '0' && ch <= '9') {
                run += ch;
            } else if (!skipBlanks || ch != ' ' || run.empty()) {
                found = run.size() >= kShortest && run.size() <= kLongest && PassesLuhn(run);
                SecureWipe(run);
            }
        }
        SecureWipe(run);
        return found;
    };
    return holds(false) || holds(true);
}

bool IsKeyedBlockMark(const std::string& Block)
{
    return Block.size() >= 8 && (Block[6] == 'C' || Block[6] == 'c') && Block[7] == '0';
}

bool HasClearPart(const std::string& Block) { return Block.size() >= 8 && Block.compare(6, 2, "83") == 0; }

std::uint8_t ClassifyCardNumber(const std::string& Number, const ZParameterLookup& Parameter, bool& KeyedBlock,
                                const ZLogProc& Log)
{
    if (Number.size() < 4) return ccPassivePassThru;
    if (IsP2PEBlock(Number)) {
        if (IsKeyedBlockMark(Number)) KeyedBlock = true;
        return ccEncryptedBlock;
    }
    // A number short enough to be a clerk number is a credential: none of its digits are shown.
    Log(Format("Compare to ClerkCard / Passthrough CardNumber(%s)",
               ShownPrefix(Number, Number.size() > kMaxCompared ? 4 : 0).c_str()),
        llDetail);

    std::uint8_t cardClass = ccPayment;
    ForEachEntry(Parameter, "BINCLERK", [&](const std::string& value) {
        const XRangeEntry entry = SplitRange(value);
        if (static_cast<std::size_t>(entry.Length) < Number.size()) return false;
        const XCompared v = Compare(entry, Number);
        // A clerk number is a credential: its digits stay out of the line.
        const std::string line = Format("Clerk:  Is %s between %d and %d?", ShownPrefix(Format("%d", v.c), 0).c_str(),
                                        v.a, v.b);
        const bool match = v.a <= v.c && v.c <= v.b;
        Log(line + (match ? " MATCH" : " SKIPPED"), llDebug);
        if (match) cardClass = ccClerk;
        return match;
    });
    if (cardClass != ccPayment) return cardClass;

    if (!Parameter("BINSTANDARD0001").empty()) {
        const std::size_t length = Number.size();
        const std::uint32_t cardMask = length >= 5 && length <= 32 ? 1u << (length - 5) : 0u;
        // The first eight digits, padded with zeros when the number is shorter.
        std::string head = (Number + "00000000").substr(0, 8);
        const std::int32_t prefix = NumberOr(head, 0);
        SecureWipe(head);
        bool found = false;
        ForEachEntry(Parameter, "BINSTANDARD", [&](const std::string& value) {
            const std::string type = value.substr(0, 2);
            const std::int32_t low = NumberOr(value.size() > 2 ? value.substr(2, 8) : "", 99999999);
            const std::int32_t high = NumberOr(value.size() > 10 ? value.substr(10, 8) : "", 1);
            const std::int32_t lengthMask = NumberOr(value.size() > 18 ? value.substr(18, 8) : "", 0);
            if ((cardMask & static_cast<std::uint32_t>(lengthMask)) == 0 || prefix < low || prefix > high) return false;
            Log(Format("IdentifyCard:  %s matches %8.8d %8.8d %u %d %s",
                       ShownPrefix(Format("%8.8d", prefix), 6).c_str(), low, high, cardMask, lengthMask, type.c_str()),
                llDebug);
            found = true;
            return true;
        });
        return found ? ccPayment : ccPassivePassThru;
    }

    ForEachEntry(Parameter, "BINPASSTHRU", [&](const std::string& value) {
        const XRangeEntry entry = SplitRange(value);
        if (entry.Length == 0) {
            // Empty prefixes compare equal: such an entry takes every card.
            Log(Format("Passthru:  entry without a length (%s) matches every card", value.c_str()), llInfo);
        }
        const XCompared v = Compare(entry, Number);
        const std::string line = Format("Passthru:  Is %s between %d and %d?",
                                        ShownPrefix(Format("%d", v.c), 6).c_str(), v.a, v.b);
        const bool match = v.a <= v.c && v.c <= v.b;
        Log(line + (match ? " MATCH" : " SKIPPED"), llDebug);
        if (match) cardClass = entry.Mode == "A" ? ccActivePassThru : ccPassivePassThru;
        return match;
    });
    return cardClass;
}

std::string P2PEClearPart(const std::string& Block)
{
    auto hexAt = [&](std::size_t pos) -> std::uint32_t {
        std::uint32_t v;
        return pos < Block.size() && TryHexToUInt(Block.substr(pos, 2), v) ? v : 0;
    };
    const std::uint32_t total = hexAt(10) + hexAt(12) + hexAt(14);
    if (total == 0 || Block.size() <= 20) return "";
    return Block.substr(20, total - 1);
}

std::string ManualTrackText(const std::string& Text, const std::string& ManualTrack, const std::string& ManualName)
{
    enum { First, Account, Expiry, Rest, Whole } stage = First;
    std::string result, account, expiry, rest, track1, track2;
    // The pieces held card data: wiped whichever way the reading ends.
    struct XWipe {
        std::string* parts[5];
        ~XWipe()
        {
            for (std::string* p : parts) SecureWipe(*p);
        }
    } wipe{{&account, &expiry, &rest, &track1, &track2}};
    for (char ch : Text) {
        switch (stage) {
        case First: stage = ch == 'M' ? Account : Whole; break;
        case Account:
            if (ch == '=') {
                stage = Expiry;
            } else {
                account += ch;
            }
            break;
        case Expiry:
            expiry += ch;
            if (expiry.size() == 4) stage = Rest;
            break;
        case Rest:
            if (ch != '?') {
                rest += ch;
                break;
            }
            SecureWipe(track1);
            SecureWipe(track2);
            track1 = "%B" + account + "^" + (ManualName.empty() ? "MANUALLY KEYED /" : ManualName) + "^" + expiry +
                     rest + "?";
            track2 = ";" + account + "=" + expiry + rest + "?";
            SecureWipe(result);
            if (ManualTrack == "M") {
                result = "M" + account + "=" + expiry + rest + "?";
            } else if (ManualTrack == "1") {
                result = track1;
            } else if (ManualTrack == "2") {
                result = track2;
            } else if (ManualTrack == "3") {
                result = track1 + track2;
            } else {
                stage = Whole;
            }
            if (ManualTrack == "M" || ManualTrack == "1" || ManualTrack == "2") return result;
            break;
        case Whole: SecureWipe(result); return Text;
        }
    }
    return result;
}
