// A program started on a pseudo-terminal of its own: the terminal is its
// standard input, output and error and its controlling terminal, so that it
// sees what a person at a terminal would give it (raw mode, Ctrl-C, colours).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct TerminalRun {
    int master = -1;
    int slave = -1;
    pid_t pid = -1;

    // Opens the terminal; start does it when it is not open yet. What is
    // written to `slave` before the start is on the screen already.
    bool open();
    // Starts argv[0] with the arguments, in the directory when one is given.
    bool start(const std::vector<std::string>& argv, const std::string& dir = std::string());
    // Waits until the program has put the terminal into raw mode (at most 2 s).
    bool waitRaw();
    // What the program has written, until it has been quiet for 200 ms.
    std::string output();
    // Reads what the program writes until the text has come (at most 5 s).
    bool readUntil(std::string& got, const std::string& text);
    // Waits for the program's end; its wait status.
    int wait();
    // Reads everything the program writes until it has ended (at most 60 s,
    // then it is killed); its wait status goes to status.
    std::string outputUntilExit(int& status);
    // Whether the terminal is in its normal (cooked, echoing) mode.
    bool cooked();
    ~TerminalRun();
};

// Why no pseudo-terminal can be opened here (a chroot without devpts on
// /dev/pts, say), for a test to skip with; empty when one can.
std::string NoTerminal();

}  // namespace testsupport
