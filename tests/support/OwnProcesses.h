// The processes a test starts, ended whatever happens to the test. The first OwnProcesses of a test program
// puts a mark unique to this run of the program into its environment; every process started from then on
// inherits it, and so do the processes those start, however detached (a session of their own, a parent that
// has gone). End kills every process that carries the mark, except the test program itself, collects those
// that are its own children and waits until the others are gone. A fixture holds one and ends the processes
// in its teardown, so that a test that fails half-way leaves nothing running.
//
// Make the first one while the test program has a single thread (it changes the environment).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class OwnProcesses {
public:
    OwnProcesses();
    ~OwnProcesses() { End(); }
    OwnProcesses(const OwnProcesses&) = delete;
    OwnProcesses& operator=(const OwnProcesses&) = delete;

    // The processes that carry the mark now, the test program left out.
    static std::vector<pid_t> Running();
    static void End();
    // A name of the stem that no other run on the machine uses: for a program file whose process a test
    // looks for by name.
    static std::string UniqueName(const std::string& stem);
};
