// Moves the calling thread (and the threads it starts afterwards) into a network namespace of its own,
// with only the loopback interface, up. Tests that need fixed ports use it so they never meet other
// programs on the machine.
#pragma once

#include <string>

#include "support/SkipOrFail.h"

// False, with the reason, when namespaces are unavailable here.
bool EnterPrivateNetwork(std::string& why);

// At the top of a test: without a private network the test skips, or, in CI, fails.
#define VUQ_REQUIRE_PRIVATE_NETWORK(ready, why)                                                   \
    do {                                                                                          \
        if (!(ready)) VUQ_SKIP_OR_FAIL("needs a private network namespace: " + std::string(why)); \
    } while (0)
