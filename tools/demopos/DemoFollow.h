// What the demo POS window can tell of a transaction it started, from outside the suite as a POS program sees
// it: the keys typed into it, and whether the tray's backdrop (the frozen screen behind its prompts) shows.
// After Invoke returned 0 the window looks every so often and the status line follows:
//   - Return received: the token came; Escape received: the answer was too short to type;
//   - the backdrop shown and gone: the card was answered or cancelled, and the token is waited for;
//   - the backdrop shown once more before a token: the tray shows a message, the transaction failed;
//   - nothing within kTokenWaitSeconds of the backdrop going: the transaction was cancelled (or no answer
//     came at all);
//   - keys without Return at the end of either: only part of a token came.
// Plain logic, on the window's thread.
#pragma once

#include <chrono>
#include <string>

class DemoFollow {
public:
    using Clock = std::chrono::steady_clock;
    // Longer than the service's wait for the gateway's answer, after which it would show its message.
    static constexpr int kTokenWaitSeconds = 40;

    // Invoke returned 0.
    void Start();
    bool Following() const { return following_; }
    // One look. A new status text when the transaction moved on; empty otherwise.
    std::string Look(bool backdropShown, const std::string& received, Clock::time_point now);

private:
    std::string End(const std::string& status);

    bool following_ = false;
    bool shown_ = false;
    int showings_ = 0;
    Clock::time_point gone_{};
};
