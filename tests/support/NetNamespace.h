// Moves the calling thread (and the threads it starts afterwards) into a network namespace of its own,
// with only the loopback interface, up. Tests that need fixed ports use it so they never meet other
// programs on the machine.
#pragma once

#include <string>

// False, with the reason, when namespaces are unavailable here.
bool EnterPrivateNetwork(std::string& why);

// Whether the tests run in CI (CI=true), where a test may not skip for want of a namespace.
bool RunningInCi();

// At the top of a test: without a private network the test skips, or, in CI, fails.
#define VUQ_REQUIRE_PRIVATE_NETWORK(ready, why)                                            \
    do {                                                                                   \
        if (!(ready)) {                                                                    \
            if (RunningInCi()) FAIL() << "needs a private network namespace: " << (why);   \
            GTEST_SKIP() << "needs a private network namespace: " << (why);                \
        }                                                                                  \
    } while (0)
