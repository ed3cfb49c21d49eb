// Tests that need a part of the machine (root, a display, a namespace, a program) skip where it is
// missing, except under CI (CI=true), where every part must be there and a missing one fails the test.
#pragma once

#include <gtest/gtest.h>

bool RunningUnderCi();

#define VUQ_SKIP_OR_FAIL(why)                \
    do {                                     \
        if (RunningUnderCi()) {              \
            GTEST_FAIL() << (why);           \
        } else {                             \
            GTEST_SKIP() << (why);           \
        }                                    \
    } while (0)
