// vuq-wedgefeed: types each line of standard input, followed by Enter, as the key events a keyboard-wedge
// reader sends (input_event records), into the file given or to standard output: for a pipe whose reading
// end a test hands to the wedge reader's event decoding, or the FIFO the service's wedge reader is set to.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "core/ProgramStart.h"
#include "tools/readers/WedgeFeeder.h"

namespace {

const char kUsage[] =
    "usage: vuq-wedgefeed [output file]\n"
    "Types each line of standard input, and Enter, as a keyboard-wedge reader's key events into the file\n"
    "(a FIFO or a pipe), or to standard output.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelpOrVersion(argc, argv, kUsage)) return 0;
    if (argc > 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    int fd = STDOUT_FILENO;
    if (argc == 2) {
        fd = open(argv[1], O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(argv[1]);
            return 1;
        }
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!FeedWedge(fd, line + "\r")) {
            std::perror("vuq-wedgefeed");
            return 1;
        }
    }
    return 0;
}
