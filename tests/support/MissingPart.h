// A test whose real part (a namespace, a display, the build's key) is missing here skips, but under CI
// (environment CI=true) it fails instead, so a CI machine never passes without running it.
#pragma once

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

inline bool RunningUnderCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

#define VUQ_SKIP_WITHOUT(why)                                     \
    do {                                                          \
        if (RunningUnderCi()) FAIL() << "missing under CI: " << why; \
        GTEST_SKIP() << why;                                      \
    } while (0)
