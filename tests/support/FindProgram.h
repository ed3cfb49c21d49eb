// A program the tests run from the machine (Xvfb, trayer, systemd-analyze, dpkg-deb), looked up along PATH.
#pragma once

#include <string>

// The path of the first executable file of that name in a PATH folder; empty when there is none.
std::string FindProgram(const std::string& name);
