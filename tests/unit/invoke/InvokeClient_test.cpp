// The invoke client's trace lines: written to standard error (the debugger output) only when
// VUQRUN_TRACE is set, each with the library's fixed head and the time of the line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "invoke/InvokeClient.h"
#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"

namespace {

// Monday, 14 December 2026, 14:55:02 UTC (the tests run with TZ=UTC).
constexpr std::int64_t kMonday = 1797260102LL * 1000000000LL;

std::string TraceOfARefusedCall(bool wanted)
{
    if (wanted) {
        setenv("VUQRUN_TRACE", "1", 1);
    } else {
        unsetenv("VUQRUN_TRACE");
    }
    const std::uint16_t port = FreeLoopbackPort();
    plat::ScopedFakeClock clock(kMonday);
    StderrCapture captured;
    ZInvokeClient client;
    EXPECT_EQ(client.InvokeVuq(1, 0, port), -1);
    unsetenv("VUQRUN_TRACE");
    return captured.Text();
}

TEST(InvokeTrace, LinesOnlyWhenAskedFor)
{
    const std::string text = TraceOfARefusedCall(true);
    const std::string head = std::string("VuqTrigger   InvokeDLL  00000000 Mon 12/14 14:55:02\t");
    EXPECT_EQ(text.rfind(head + "Socket ", 0), 0u) << text;
    EXPECT_NE(text.find(" Created\n" + head + "Socket "), std::string::npos) << text;
    EXPECT_NE(text.find(" Freed\n"), std::string::npos) << text;

    EXPECT_EQ(TraceOfARefusedCall(false), "");
}

}  // namespace
