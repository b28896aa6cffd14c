/*
 * Runs a program on a pseudo-terminal for tests: start forks it onto the slave side, the reading
 * methods collect its output from the master, and waitRaw and cooked look at the mode through the
 * slave. This process keeps its own slave open, so the readers don't count on a hang-up when the
 * program ends; they stop on silence, on the text or on waitpid. Either wait or outputUntilExit
 * collects the ended program, so a test calls one of them, once.
 */
#include "tests/support/terminal_run.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

std::string NoTerminal()
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        close(master);
        close(slave);
        return std::string();
    }
    return std::string("no pseudo-terminal can be opened here (openpty: ") + std::strerror(errno) +
           "; is devpts mounted on /dev/pts?)";
}

bool TerminalRun::open()
{
    return master >= 0 || openpty(&master, &slave, nullptr, nullptr, nullptr) == 0;
}

// True only means that fork worked. A child that can't enter the directory exits with 126, one
// whose execv fails with 127, and both show up in the wait status.
bool TerminalRun::start(const std::vector<std::string>& argv, const std::string& dir)
{
    if (argv.empty() || !open()) return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        // Only a session leader without a controlling terminal can take one, so setsid comes
        // before TIOCSCTTY.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid > 0;
}

bool TerminalRun::waitRaw()
{
    // 400 rounds of 5 ms make the 2 s.
    for (int i = 0; i < 400; ++i) {
        struct termios t;
        if (tcgetattr(slave, &t) == 0 && !(t.c_lflag & (ICANON | ECHO))) return true;
        usleep(5000);
    }
    return false;
}

std::string TerminalRun::output()
{
    std::string out;
    char buf[4096];
    struct pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool TerminalRun::readUntil(std::string& got, const std::string& text)
{
    char buf[4096];
    struct pollfd p = {master, POLLIN, 0};
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (got.find(text) == std::string::npos) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole seconds are compared: begun at 10.9 s, the wait ends at 15.0 s, after 4.1 s.
        if (now.tv_sec - start.tv_sec >= 5) break;
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got.find(text) != std::string::npos;
}

int TerminalRun::wait()
{
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::string TerminalRun::outputUntilExit(int& status)
{
    std::string out;
    char buf[4096];
    struct pollfd p = {master, POLLIN, 0};
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (poll(&p, 1, 50) > 0) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
                continue;
            }
        }
        // Reached only when no data came; WNOHANG gives 0 while the program still runs.
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= 60) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
    }
    // Fetches what was written between the last empty poll and the end.
    return out + output();
}

// Not the opposite of waitRaw: with just one of the two flags set, neither is true.
bool TerminalRun::cooked()
{
    struct termios t;
    return tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

TerminalRun::~TerminalRun()
{
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
}

}  // namespace testsupport
