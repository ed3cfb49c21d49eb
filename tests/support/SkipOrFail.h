// Tests whose real part is missing on this machine skip, but under continuous integration (CI=true),
// where every part must be present, they fail instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

inline bool InContinuousIntegration()
{
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

// Ends the calling test with the reason: skipped, or failed under continuous integration.
#define VUQ_SKIP_OR_FAIL(why)                                                                \
    do {                                                                                     \
        if (InContinuousIntegration()) GTEST_FAIL() << (why) << " (required under CI=true)"; \
        GTEST_SKIP() << (why);                                                               \
    } while (0)
