// Moves the calling thread (and the threads it starts afterwards) into a network namespace of its own,
// with only the loopback interface, up. Tests that need fixed ports use it so they never meet other
// programs on the machine.
#pragma once

#include <string>

// False, with the reason, when namespaces are unavailable here.
bool EnterPrivateNetwork(std::string& why);
