#include "tools/demopos/DemoFollow.h"

namespace {

// The characters received before any closing key.
int Characters(const std::string& received)
{
    int n = 0;
    for (char c : received) n += c != '\r' && c != '\x1b';
    return n;
}

std::string Partly(const std::string& received)
{
    return "only " + std::to_string(Characters(received)) + " characters of a token came, without Enter";
}

}  // namespace

void DemoFollow::Start()
{
    following_ = true;
    shown_ = false;
    showings_ = 0;
}

std::string DemoFollow::End(const std::string& status)
{
    following_ = false;
    return status;
}

std::string DemoFollow::Look(bool backdropShown, const std::string& received, Clock::time_point now)
{
    if (!following_) return {};
    if (received.find('\r') != std::string::npos)
        return End("Token received: " + std::to_string(Characters(received)) + " characters and Enter");
    if (received.find('\x1b') != std::string::npos)
        return End("The service's answer was too short to type: Escape received, no token");
    if (backdropShown == shown_) {
        if (shown_ || showings_ == 0 || now - gone_ < std::chrono::seconds(kTokenWaitSeconds)) return {};
        return End(received.empty() ? "No token came: the transaction was cancelled at the tray's form"
                                    : "The transaction failed: " + Partly(received));
    }
    shown_ = backdropShown;
    if (shown_) {
        ++showings_;
        return showings_ == 1 ? std::string() : "The tray shows a message: the transaction failed";
    }
    gone_ = now;
    if (showings_ == 1) return "The tray's form closed: waiting for the token (none comes after Cancel)";
    return End(received.empty() ? "The transaction failed: no token came (the tray's message said why)"
                                : "The transaction failed: " + Partly(received) + " (the tray's message said why)");
}
