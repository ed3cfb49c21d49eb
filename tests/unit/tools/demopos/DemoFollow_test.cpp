// The demo POS window's status line after Invoke returned 0, from what the window can see: the keys typed
// into it and the tray's backdrop coming and going.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/demopos/DemoFollow.h"

namespace {

using namespace std::chrono_literals;

// One look: seconds after Invoke returned, whether the backdrop shows, the keys so far, the status shown
// (empty: unchanged).
struct Look {
    int second;
    bool backdrop;
    std::string received, status;
};

TEST(DemoFollow, TheStatusFollowsTheTransaction)
{
    const std::string waiting = "The tray's form closed: waiting for the token (none comes after Cancel)";
    const std::string message = "The tray shows a message: the transaction failed";
    struct Case {
        const char* what;
        std::vector<Look> looks;
    } cases[] = {
        {"token",
         {{0, false, "", ""},
          {1, true, "", ""},
          {5, false, "", waiting},
          {6, false, "Tk9", ""},
          {6, false, "Tk9=Ab\r", "Token received: 6 characters and Enter"}}},
        {"short answer",
         {{1, true, "", ""},
          {2, false, "", waiting},
          {3, false, "\x1b", "The service's answer was too short to type: Escape received, no token"}}},
        {"cancelled",
         {{1, true, "", ""},
          {4, false, "", waiting},
          {43, false, "", ""},
          {44, false, "", "No token came: the transaction was cancelled at the tray's form"}}},
        {"gateway failure",
         {{1, true, "", ""},
          {4, false, "", waiting},
          {34, true, "", message},
          {40, true, "", ""},
          {41, false, "", "The transaction failed: no token came (the tray's message said why)"}}},
        {"part of a token",
         {{1, true, "", ""},
          {4, false, "", waiting},
          {5, false, "Tk9", ""},
          {6, true, "Tk9", message},
          {9, false, "Tk9",
           "The transaction failed: only 3 characters of a token came, without Enter (the tray's message said why)"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoFollow follow;
        follow.Start();
        const auto start = DemoFollow::Clock::now();
        for (const Look& l : c.looks) {
            EXPECT_TRUE(follow.Following()) << l.second;
            EXPECT_EQ(follow.Look(l.backdrop, l.received, start + std::chrono::seconds(l.second)), l.status)
                << l.second;
        }
        EXPECT_FALSE(follow.Following());
        EXPECT_EQ(follow.Look(true, "x\r", start + 100s), "");
    }
}

}  // namespace
