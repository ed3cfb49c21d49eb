#include "service/ManualTrack.h"

#include "core/SecureWipe.h"

namespace {

std::string Track1(const std::string& account, const std::string& expiry, const std::string& rest,
                   const std::string& name)
{
    return "%B" + account + (name.empty() ? "^MANUALLY KEYED /^" : "^" + name + "^") + expiry + rest + "?";
}

std::string Track2(const std::string& account, const std::string& expiry, const std::string& rest)
{
    return ";" + account + "=" + expiry + rest + "?";
}

}  // namespace

std::string ManualTrackText(const std::string& text, const std::string& manualTrack, const std::string& manualName)
{
    enum { First, Account, Expiry, Rest, Whole } stage = First;
    std::string result, account, expiry, rest;
    for (char c : text) {
        switch (stage) {
        case First: stage = c == 'M' ? Account : Whole; break;
        case Account:
            if (c == '=') {
                stage = Expiry;
            } else {
                account += c;
            }
            break;
        case Expiry:
            expiry += c;
            if (expiry.size() == 4) stage = Rest;
            break;
        case Rest:
            if (c != '?') {
                rest += c;
                break;
            }
            SecureWipe(result);
            if (manualTrack == "M") {
                result = text;
            } else if (manualTrack == "1") {
                result = Track1(account, expiry, rest, manualName);
            } else if (manualTrack == "2") {
                result = Track2(account, expiry, rest);
            } else if (manualTrack == "3") {
                result = Track1(account, expiry, rest, manualName) + Track2(account, expiry, rest);
            }
            if (manualTrack == "M" || manualTrack == "1" || manualTrack == "2") {
                SecureWipe(account);
                SecureWipe(expiry);
                SecureWipe(rest);
                return result;
            }
            if (manualTrack != "3") stage = Whole;
            break;
        case Whole:
            SecureWipe(result);
            SecureWipe(account);
            SecureWipe(expiry);
            SecureWipe(rest);
            return text;
        }
    }
    SecureWipe(account);
    SecureWipe(expiry);
    SecureWipe(rest);
    return result;
}
