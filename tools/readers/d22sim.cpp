// vuq-d22sim: a Fujitsu D22/D25 reader (or, with --generic, a plain ASCII reader) on a pseudo-terminal.
// Prints the device to give the service as a COM port, answers the reader commands, and sends each line
// read from standard input as one swipe ("%...?" track 1, ";...?" track 2, or both in one line) until the
// input ends or SIGINT/SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/readers/D22Simulator.h"

int main(int argc, char** argv)
{
    bool generic = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--generic") == 0) {
            generic = true;
        } else {
            std::fprintf(stderr, "usage: %s [--generic]   (swipe texts on standard input, one per line)\n", argv[0]);
            return 2;
        }
    }
    D22Simulator reader;
    if (!reader.Ok()) {
        std::fprintf(stderr, "vuq-d22sim: %s\n", reader.Error().c_str());
        return 1;
    }
    reader.SetAnswering(!generic);
    std::printf("%s\n", reader.SlavePath().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        bool sent;
        if (generic) {
            sent = reader.Send(line + "\r");
        } else {
            const std::size_t split = line.find(';');
            sent = reader.Swipe(line.substr(0, split), split == std::string::npos ? "" : line.substr(split));
        }
        std::fprintf(stderr, "vuq-d22sim: %s swipe of %zu characters\n", sent ? "sent" : "could not send",
                     line.size());
    }
    return 0;
}
