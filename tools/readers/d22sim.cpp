// vuq-d22sim: a Fujitsu D22/D25 reader (or, with --generic, a plain ASCII reader) on a pseudo-terminal.
// Prints the device to give the service as a COM port, answers the reader commands (a line in hex on
// standard error for each), and sends each line read from standard input as one swipe ("%...?" track 1,
// ";...?" track 2, or both in one line) until the input ends or SIGINT/SIGTERM.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/ProgramStart.h"
#include "tools/readers/D22Simulator.h"

namespace {

const char kUsage[] =
    "usage: vuq-d22sim [--generic]\n"
    "A D22/D25 card reader (--generic: a plain ASCII reader) on a pseudo-terminal: sends each line of\n"
    "standard input as one swipe until the input ends.\n";

std::string Hex(const std::string& bytes)
{
    std::string text;
    char byte[4];
    for (unsigned char b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    bool generic = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--generic") == 0) {
            generic = true;
        } else {
            std::fputs(kUsage, stderr);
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
    // The commands as they come; a frame shorter than four bytes has no command to answer.
    std::atomic<bool> done{false};
    std::thread commands([&] {
        std::size_t shown = 0;
        while (!done) {
            if (!reader.WaitForCommands(shown + 1, 100)) continue;
            const std::vector<std::string> frames = reader.Commands();
            for (; shown < frames.size(); ++shown) {
                const std::string& f = frames[shown];
                const std::string answer = generic || f.size() < 4
                                               ? std::string()
                                               : ", answered " +
                                                     Hex(D22Simulator::AnswerFrame(static_cast<std::uint8_t>(f[2]),
                                                                                   static_cast<std::uint8_t>(f[3])));
                std::fprintf(stderr, "vuq-d22sim: command %s%s\n", Hex(f).c_str(), answer.c_str());
            }
        }
    });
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
        std::fprintf(stderr, "vuq-d22sim: %s swipe of %zu characters\n", sent ? "sent" : "could not send", line.size());
    }
    done = true;
    commands.join();
    return 0;
}
