#include "platform/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cp866.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"

namespace dos {

namespace {

// ---------------------------------------------------------------------------
// Character set of the terminal.

struct Converter {
    bool ready = false;
    bool passThrough = false;  // the terminal writes code page 866 itself
    bool tableUtf8 = false;    // no iconv module: the built-in table
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    std::string codeset;
};

// Made once and never destroyed, as everything here that a late signal or
// an exit handler may still reach.
Converter& TheConverter()
{
    static Converter* const made = new Converter;
    return *made;
}

bool IsUtf8Name(const std::string& name)
{
    return name.empty() || name == "C" || name == "POSIX" || name == "ANSI_X3.4-1968" ||
           name == "ASCII" || name == "US-ASCII" || name == "UTF-8" || name == "utf8" || name == "UTF8";
}

bool IsCp866Name(const std::string& name)
{
    return name == "CP866" || name == "IBM866" || name == "cp866" || name == "866";
}

void OpenConverter(const std::string& localeCodeset)
{
    Converter& converter = TheConverter();
    if (converter.cd != reinterpret_cast<iconv_t>(-1)) iconv_close(converter.cd);
    converter = Converter();
    converter.ready = true;
    converter.codeset = IsUtf8Name(localeCodeset) ? "UTF-8" : localeCodeset;
    if (IsCp866Name(converter.codeset)) {
        converter.passThrough = true;
        return;
    }
    converter.cd = iconv_open(converter.codeset.c_str(), "CP866");
    if (converter.cd == reinterpret_cast<iconv_t>(-1)) {
        // Without the conversion module the table still gives UTF-8.
        converter.tableUtf8 = true;
    }
}

void EnsureConverter()
{
    if (TheConverter().ready) return;
    // The codeset is taken from the environment once; the C locale is put
    // back afterwards so that nothing else in the program changes with it.
    const char* before = setlocale(LC_CTYPE, nullptr);
    std::string saved = before ? before : "C";
    std::string codeset;
    if (setlocale(LC_CTYPE, "")) {
        const char* name = nl_langinfo(CODESET);
        codeset = name ? name : "";
    }
    setlocale(LC_CTYPE, saved.c_str());
    OpenConverter(codeset);
}

// ---------------------------------------------------------------------------
// Break and stop flags, status-line throttle.

volatile sig_atomic_t breakFlag = 0;
volatile sig_atomic_t stopSignal = 0;
std::atomic<bool> breakEndsProgram{true};

void OnInterrupt(int) { breakFlag = 1; }
void OnStopSignal(int sig) { stopSignal = sig; }

// A handler of its own for the signal, without restarting the call it
// interrupts; a signal the program was started with ignored stays ignored.
void TakeSignal(int sig, void (*handler)(int))
{
    struct sigaction before;
    if (sigaction(sig, nullptr, &before) == 0 && !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(sig, &sa, nullptr);
}

constexpr long kStatusIntervalNs = 50L * 1000 * 1000;  // about 1/20 s
bool drawnBefore = false;
struct timespec lastDrawing;

// DOS colour numbers (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey) as ANSI colour offsets (red is 1, blue is 4).
const int kAnsiOfDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kLightGrey = 7;

// What the terminal shows, for leaving it as it was found. Kept in flags that
// a signal handler may read and clear.
volatile sig_atomic_t lineOpen = 0;         // the cursor is not at the start of a line
volatile sig_atomic_t statusOnScreen = 0;   // a status line without its line break
volatile sig_atomic_t coloured = 0;         // a colour other than the default is set

// The terminal's modes as the program found them, when it turned the echo of
// control characters off; put back by ConsoleRestore.
struct termios foundModes;
int modesFd = -1;
volatile sig_atomic_t modesChanged = 0;

// Sets the terminal's modes, also from a process that the shell has put in
// the background meanwhile (SIGTTOU held off). Async-signal-safe.
bool SetModes(int fd, const struct termios& modes)
{
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    int r;
    do {
        r = tcsetattr(fd, TCSANOW, &modes);
    } while (r != 0 && errno == EINTR);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return r == 0;
}

void EchoControlOff()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        struct termios modes;
        if (tcgetattr(fd, &modes) != 0) continue;
        // A program in the background leaves the terminal to the foreground.
        if (tcgetpgrp(fd) != getpgrp() || !(modes.c_lflag & ECHOCTL)) return;
        foundModes = modes;
        modesFd = fd;
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
        if (SetModes(fd, modes)) modesChanged = 1;
        return;
    }
}

void RestoreModes()
{
    if (!modesChanged) return;
    modesChanged = 0;
    SetModes(modesFd, foundModes);
}

// Text bytes: a line break last puts the cursor at the start of a line; a
// bell moves nothing; anything else leaves the line open.
void NoteText(const char* bytes, size_t count)
{
    for (size_t i = count; i > 0; --i) {
        char c = bytes[i - 1];
        if (c == '\a') continue;
        if (c == '\n') {
            lineOpen = 0;
            statusOnScreen = 0;
        } else {
            lineOpen = 1;
        }
        return;
    }
}

void WriteRaw(const std::string& bytes)
{
    if (bytes.empty()) return;
    NoteText(bytes.data(), bytes.size());
    sys().consoleWrite(bytes.data(), bytes.size());
}

// The fixed bytes of ConsoleRestore; no allocation, so a signal handler may
// write them.
void WriteFixed(const char* bytes, size_t count) { sys().consoleWrite(bytes, count); }

void RestoreOnSignal(int sig)
{
    int savedErrno = errno;
    ConsoleRestore();
    signal(sig, SIG_DFL);
    raise(sig);  // delivered once the handler returns: the program ends by it
    errno = savedErrno;
}

}  // namespace

void ConsoleUseCodeset(const std::string& codeset) { OpenConverter(codeset); }

std::string ConsoleCodeset()
{
    EnsureConverter();
    return TheConverter().codeset;
}

std::string ConvertForTerminal(std::string_view cp866)
{
    EnsureConverter();
    Converter& converter = TheConverter();
    if (converter.passThrough) return std::string(cp866);
    if (converter.tableUtf8) return Cp866ToUtf8(cp866);
    std::string out;
    out.reserve(cp866.size() * 2 + 8);
    iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(cp866.data());
    size_t inLeft = cp866.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t r = iconv(converter.cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // A character the terminal cannot show.
            out += '?';
            ++in;
            --inLeft;
        }
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(converter.cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    return out;
}

void ConsoleWrite(const common::Text255& text)
{
    CheckBreak();
    WriteRaw(ConvertForTerminal(text.view()));
}

void ConsoleWriteLine(const common::Text255& text)
{
    CheckBreak();
    WriteRaw(ConvertForTerminal(text.view()) + "\n");
}

void ConsoleNewLine()
{
    CheckBreak();
    WriteRaw("\n");
}

void ConsoleTextColor(int colour)
{
    CheckBreak();
    if (!sys().consoleIsTerminal()) return;
    colour &= 15;
    char seq[16];
    int n;
    if (colour == kLightGrey) {
        n = std::snprintf(seq, sizeof seq, "\x1b[0m");
    } else {
        int ansi = (colour < 8 ? 30 : 90) + kAnsiOfDos[colour & 7];
        n = std::snprintf(seq, sizeof seq, "\x1b[%dm", ansi);
    }
    coloured = colour != kLightGrey;
    if (n > 0) sys().consoleWrite(seq, static_cast<size_t>(n));
}

void ConsoleBeginStatusLine(int column)
{
    CheckBreak();
    if (!sys().consoleIsTerminal()) return;
    char seq[32];
    int n = std::snprintf(seq, sizeof seq, "\r\x1b[%dG", column);
    if (n > 0) sys().consoleWrite(seq, static_cast<size_t>(n));
    lineOpen = 1;
    statusOnScreen = 1;
}

void ConsoleEndStatusLine()
{
    if (!statusOnScreen || !sys().consoleIsTerminal()) return;
    statusOnScreen = 0;
    lineOpen = 0;
    WriteFixed("\n", 1);
}

void ConsoleRestore()
{
    RestoreKeyboard();
    if (sys().consoleIsTerminal()) {
        ConsoleEndStatusLine();
        if (coloured) {
            coloured = 0;
            WriteFixed("\x1b[0m", 4);
        }
        if (lineOpen) {
            lineOpen = 0;
            WriteFixed("\n", 1);
        }
    }
    RestoreModes();
}

void InstallConsoleRestore()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(ConsoleRestore);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
        struct sigaction before;
        if (sigaction(sig, nullptr, &before) != 0) continue;
        if ((before.sa_flags & SA_SIGINFO) || before.sa_handler != SIG_DFL) continue;  // ignored or taken
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = RestoreOnSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    EchoControlOff();
}

bool ConsoleStatusLineDue()
{
    if (!sys().consoleIsTerminal()) return false;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (drawnBefore) {
        long long elapsed = (static_cast<long long>(now.tv_sec) - lastDrawing.tv_sec) * 1000000000LL +
                            (now.tv_nsec - lastDrawing.tv_nsec);
        if (elapsed < kStatusIntervalNs) return false;
    }
    drawnBefore = true;
    lastDrawing = now;
    return true;
}

void ConsoleResetStatusThrottle() { drawnBefore = false; }

// No restart: a waiting keyboard read or lock sees the break.
void InstallBreakHandler() { TakeSignal(SIGINT, OnInterrupt); }

bool BreakRequested() { return breakFlag != 0; }

void SetBreakRequested(bool on) { breakFlag = on ? 1 : 0; }

void SetBreakEndsProgram(bool on) { breakEndsProgram.store(on, std::memory_order_relaxed); }

void CheckBreak()
{
    if (breakFlag && breakEndsProgram.load(std::memory_order_relaxed)) BreakStop();
}

void BreakStop()
{
    breakFlag = 0;
    WriteBreakLine();
    Halt(255);
}

void WriteBreakLine()
{
    ConsoleRestore();
    WriteRaw("^C\n");
}

void InstallStopHandlers()
{
    TakeSignal(SIGTERM, OnStopSignal);
    TakeSignal(SIGHUP, OnStopSignal);
    signal(SIGXFSZ, SIG_IGN);
}

int StopSignal() { return stopSignal; }

bool StopRequested() { return breakFlag != 0 || stopSignal != 0; }

int StoppingSignal() { return breakFlag != 0 ? SIGINT : stopSignal; }

void StopSignalSet(sigset_t& set)
{
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
}

void HoldStopSignals()
{
    sigset_t set;
    StopSignalSet(set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void EndBySignal(int sig)
{
    ConsoleRestore();
    std::fflush(nullptr);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // a signal whose default is not the end
}

void Halt(int code)
{
    ConsoleRestore();
    std::fflush(nullptr);
    std::exit(code);
}

}  // namespace dos
