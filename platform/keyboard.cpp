// The keyboard of the converter: characters read in raw mode (or from a pipe)
// and turned into the scan codes of their keys.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/posix_platform.h"

namespace dos {

namespace {

struct termios savedTerminal;
struct termios rawTerminal;
volatile sig_atomic_t terminalRaw = 0;

// Signals that end or stop the program by default: while the keyboard is in
// raw mode they put the terminal back first (only where the program has no
// handler of its own; SIGINT is the break handler's when one is installed).
const int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kRestoreCount = sizeof kRestoreSignals / sizeof kRestoreSignals[0];
struct sigaction savedActions[kRestoreCount];
bool replaced[kRestoreCount] = {};

void RestoreOnSignal(int sig)
{
    int savedErrno = errno;
    RestoreKeyboard();
    if (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU) {
        // Stopped with the terminal as it was; raw again when continued.
        kill(getpid(), SIGSTOP);
        terminalRaw = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &rawTerminal);
        errno = savedErrno;
        return;
    }
    signal(sig, SIG_DFL);
    raise(sig);
    errno = savedErrno;
}

void EnterRawMode()
{
    if (terminalRaw) return;
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    static bool atexitDone = false;
    if (!atexitDone) {
        atexitDone = true;
        std::atexit(RestoreKeyboard);
    }
    for (int i = 0; i < kRestoreCount; ++i) {
        replaced[i] = false;
        if (sigaction(kRestoreSignals[i], nullptr, &savedActions[i]) != 0) continue;
        if (!(savedActions[i].sa_flags & SA_SIGINFO) && savedActions[i].sa_handler == SIG_DFL) {
            struct sigaction sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sa_handler = RestoreOnSignal;
            sigemptyset(&sa.sa_mask);
            replaced[i] = sigaction(kRestoreSignals[i], &sa, nullptr) == 0;
        }
    }
    rawTerminal = savedTerminal;
    rawTerminal.c_lflag &= ~(ICANON | ECHO);  // ISIG stays: Ctrl-C is still the break
    rawTerminal.c_cc[VMIN] = 1;
    rawTerminal.c_cc[VTIME] = 0;
    terminalRaw = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &rawTerminal);
}

void LeaveRawMode()
{
    RestoreKeyboard();
    for (int i = 0; i < kRestoreCount; ++i) {
        if (replaced[i]) sigaction(kRestoreSignals[i], &savedActions[i], nullptr);
        replaced[i] = false;
    }
}

// Bytes read ahead that turned out to be no part of a UTF-8 character.
int pushedBack[8];
int pushedCount = 0;

// One byte of the keyboard input; -1 at the end of the input. With a wait
// limit (milliseconds, >= 0) -1 also when nothing comes in that time.
int ReadKeyByte(int waitMs)
{
    if (pushedCount > 0) {
        int b = pushedBack[0];
        --pushedCount;
        for (int i = 0; i < pushedCount; ++i) pushedBack[i] = pushedBack[i + 1];
        return b;
    }
    for (;;) {
        if (waitMs >= 0) {
            struct pollfd p = {STDIN_FILENO, POLLIN, 0};
            int r = poll(&p, 1, waitMs);
            if (r == 0) return -1;
            if (r < 0 && errno != EINTR) return -1;
        }
        unsigned char b = 0;
        ssize_t n = ::read(STDIN_FILENO, &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) {
            if (BreakRequested()) {
                LeaveRawMode();
                BreakStop();
            }
            continue;
        }
        return -1;
    }
}

constexpr int kScanY = 0x15;
constexpr int kScanN = 0x31;
constexpr int kScanEsc = 0x01;
constexpr int kScanEnter = 0x1C;
constexpr int kScanSpace = 0x39;
constexpr int kScanOther = 0x01;

// Whether the last read met the end of the input instead of a key.
bool inputEnded = false;

int ScanCodeOfCodePoint(unsigned long cp)
{
    switch (cp) {
    case 'y': case 'Y': case 0x43D /* н */: case 0x41D /* Н */: return kScanY;
    case 'n': case 'N': case 0x442 /* т */: case 0x422 /* Т */: return kScanN;
    case 0x1B: return kScanEsc;
    case '\r': case '\n': return kScanEnter;
    case ' ': return kScanSpace;
    default: return kScanOther;
    }
}

int ScanCodeOfCp866(int b)
{
    switch (b) {
    case 0xAD: case 0x8D: return kScanY;  // н Н
    case 0xE2: case 0x92: return kScanN;  // т Т
    default: return b < 0x80 ? ScanCodeOfCodePoint(static_cast<unsigned long>(b)) : kScanOther;
    }
}

}  // namespace

void RestoreKeyboard()
{
    if (!terminalRaw) return;
    terminalRaw = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

int PosixPlatform::readScanCode()
{
    bool tty = isatty(STDIN_FILENO);
    if (tty) EnterRawMode();
    int code = kScanN;  // the end of the input
    int b = ReadKeyByte(-1);
    inputEnded = b < 0;
    if (b >= 0) {
        int follow = 0;
        unsigned long cp = 0;
        if (b >= 0xC2 && b <= 0xDF) { follow = 1; cp = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) { follow = 2; cp = b & 0x0F; }
        else if (b >= 0xF0 && b <= 0xF4) { follow = 3; cp = b & 0x07; }
        bool utf8 = follow > 0;
        int taken[3];
        int takenCount = 0;
        for (int i = 0; i < follow; ++i) {
            int c = ReadKeyByte(100);
            if (c < 0) {
                utf8 = false;
                break;
            }
            taken[takenCount++] = c;
            if ((c & 0xC0) != 0x80) {
                utf8 = false;
                break;
            }
            cp = (cp << 6) | static_cast<unsigned long>(c & 0x3F);
        }
        if (!utf8) {
            // Not UTF-8 after all: a code page 866 letter; the bytes read
            // after it are keys of their own.
            for (int i = pushedCount - 1; i >= 0; --i) pushedBack[i + takenCount] = pushedBack[i];
            for (int i = 0; i < takenCount; ++i) pushedBack[i] = taken[i];
            pushedCount += takenCount;
        }
        code = utf8 ? ScanCodeOfCodePoint(cp) : ScanCodeOfCp866(b);
        if (b == 0x1B && tty) {
            // An escape sequence of a function key: take it whole.
            int c;
            while ((c = ReadKeyByte(20)) >= 0) {
                if (c != '[' && c != 'O' && (c < '0' || c > '9') && c != ';') break;
            }
        }
    }
    if (tty) {
        // As the DOS keyboard flush after each key read: keys typed ahead are
        // dropped, so that none of them reach the shell after the answer.
        tcflush(STDIN_FILENO, TCIFLUSH);
        pushedCount = 0;
        LeaveRawMode();
    }
    return code;
}

bool PosixPlatform::keyboardEnded() { return inputEnded; }

}  // namespace dos
