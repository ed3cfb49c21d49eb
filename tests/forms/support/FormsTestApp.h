// The application object of the forms' tests, made by a test environment before the first test (so that
// listing the tests needs no display): on the offscreen platform, or on the one VUQ_FORMS_PLATFORM names
// (the display test's "xcb"). On the X platform without a DISPLAY there is no application, and the tests
// that need one skip (fail under CI=true) through REQUIRE_FORMS_APP.
#pragma once

#include <string>

#include <gtest/gtest.h>

bool FormsAppReady();
bool RunningUnderCi();

#define REQUIRE_FORMS_APP()                                                         \
    do {                                                                            \
        if (!FormsAppReady()) {                                                     \
            if (RunningUnderCi()) GTEST_FAIL() << "no X display for the forms";     \
            GTEST_SKIP() << "no X display for the forms";                           \
        }                                                                           \
    } while (0)
