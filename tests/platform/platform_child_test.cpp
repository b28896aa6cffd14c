// Behaviour that needs a process of its own: run-time faults and their report,
// the break and the stop signals, the keyboard from a pipe, the program's own
// path, the console's character set under the C locale, the terminal's modes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "platform/fault_report.h"
#include "platform/console.h"
#include "platform/cp866.h"
#include "tests/support/terminal_run.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::RunCommand;
using testsupport::RunInChild;
using testsupport::ScratchTest;

const std::string kProbe = VORLANE_PROBE;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The probe with stderr only (stdout thrown away) or stdout only.
int RunProbeStderr(const std::string& args, std::string* err)
{
    return RunCommand("(ASAN_OPTIONS=allocator_may_return_null=1 " + Quote(kProbe) + " " + args + " 2>&1 >/dev/null)", err);
}

int RunProbeStdout(const std::string& prefix, const std::string& args, std::string* out)
{
    return RunCommand(prefix + " " + Quote(kProbe) + " " + args + " 2>/dev/null", out);
}

std::string ExpectedReport(int fault, const std::string& address)
{
    return dos::Cp866ToUtf8(dos::FaultReportText(fault, 0)).replace(
        dos::Cp866ToUtf8(dos::FaultReportText(fault, 0)).find("0000:0000"), 9, address);
}

// The "SSSS:OOOO" of the report's second line (UTF-8 output), or "".
std::string ReportedPlace(const std::string& out)
{
    const std::string label = "Место ошибки: ";
    size_t at = out.find(label);
    if (at == std::string::npos || out.size() < at + label.size() + 10) return std::string();
    std::string place = out.substr(at + label.size(), 9);
    if (out.compare(at + label.size() + 9, 1, "\n") != 0 || place[4] != ':') return std::string();
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) {
        if (!std::isxdigit(static_cast<unsigned char>(place[i])) || std::islower(static_cast<unsigned char>(place[i]))) return std::string();
    }
    return place;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer's allocator never calls the new handler
#else
constexpr bool kSanitized = false;
#endif

class PlatformChild : public ScratchTest {};

TEST_F(PlatformChild, FaultsEndWithTheirNumberAndTheReport)
{
    struct Case {
        const char* mode;
        int fault;
    };
    const Case cases[] = {
        {"div", 200}, {"segv", 216}, {"heap", 203},
        {"twofaults", 216},  // two threads at once: one report, whole
        {"heapthread", 203},  // out of memory in a thread of its own
        {"arraythread", 203},  // a bad_alloc that nothing catches, in a thread
    };
    for (const Case& c : cases) {
        if (kSanitized && c.fault == 203) continue;
        std::string err;
        EXPECT_EQ(RunProbeStderr(c.mode, &err), c.fault) << c.mode;
        std::string place = ReportedPlace(err);
        ASSERT_NE(place, "") << c.mode << ": " << err;
        EXPECT_EQ(err, ExpectedReport(c.fault, place)) << c.mode;
        EXPECT_EQ(err.find("\x1b["), std::string::npos);  // no screen clearing into a pipe
    }
    std::string err;
    EXPECT_EQ(RunProbeStderr("normal", &err), 0);
    EXPECT_EQ(err, "");
}

TEST_F(PlatformChild, FaultAddressIsTheOffsetInTheImage)
{
    // The probe prints where its faulting function lies in its image; the
    // reported address lies a few bytes into it.
    for (const char* mode : {"div", "segv"}) {
        std::string out;
        RunCommand(Quote(kProbe) + " " + mode, &out);
        ASSERT_EQ(out.compare(0, 3, "at="), 0) << out;
        std::string place = ReportedPlace(out);
        ASSERT_NE(place, "") << out;
        unsigned long long function = std::stoull(out.substr(3), nullptr, 16);
        unsigned long long reported = std::stoull(place.substr(0, 4), nullptr, 16) * 65536 + std::stoull(place.substr(5), nullptr, 16);
        EXPECT_GE(reported, function & 0xFFFFFFFFull) << mode;
        EXPECT_LT(reported, (function & 0xFFFFFFFFull) + 256) << mode;
    }
}

TEST_F(PlatformChild, BreakWritesCaretCAndEndsWith255)
{
    std::string out;
    EXPECT_EQ(RunProbeStdout("", "break", &out), 255);
    EXPECT_EQ(out, "before\n^C\n");
}

// The plug-in's way: the break and the stop signals only set their flags;
// no console write or check ends the program, and each is told apart.
TEST_F(PlatformChild, BreakAndStopSignalsAreValues)
{
    struct Case {
        int sig;
        bool isBreak;
        int stop;  // StopSignal afterwards
    };
    const Case cases[] = {{SIGINT, true, 0}, {SIGTERM, false, SIGTERM}, {SIGHUP, false, SIGHUP}};
    for (const Case& c : cases) {
        int got = RunInChild([&] {
            dos::SetBreakEndsProgram(false);
            dos::InstallBreakHandler();
            dos::InstallStopHandlers();
            if (dos::StopRequested()) return 1;
            raise(c.sig);
            dos::CheckBreak();
            dos::ConsoleWrite("x");
            if (dos::BreakRequested() != c.isBreak) return 2;
            if (dos::StopSignal() != c.stop) return 3;
            return dos::StopRequested() ? 0 : 4;
        });
        EXPECT_EQ(got, 0) << strsignal(c.sig);
    }
}

// The wait status of fn run in a child process.
int StatusInChild(const std::function<int()>& fn)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Once the run has returned its exit code the stop signals are held: one that
// comes then neither changes the code nor runs a handler. A run stopped by
// one ends by it.
TEST_F(PlatformChild, HeldStopSignalsKeepTheExitCode)
{
    int status = StatusInChild([] {
        dos::InstallStopHandlers();
        dos::HoldStopSignals();
        raise(SIGTERM);
        raise(SIGHUP);
        raise(SIGINT);  // no break handler: its default would end the program
        return dos::StopRequested() ? 1 : 254;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 254) << status;

    for (int sig : {SIGTERM, SIGHUP}) {
        status = StatusInChild([sig]() -> int {
            dos::InstallStopHandlers();
            raise(sig);
            dos::HoldStopSignals();
            dos::EndBySignal(dos::StopSignal());
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig) << " " << status;
    }
}

// Beyond the file-size limit a write fails with the disk write error; the
// program is not ended by SIGXFSZ.
TEST_F(PlatformChild, FileSizeLimitIsAFailedWrite)
{
    int got = RunInChild([this] {
        dos::InstallStopHandlers();
        struct rlimit limit = {8, 8};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        int handle = -1;
        if (fake.create(dosAt("big.dat"), handle) != dos::kOk) return 2;
        return fake.write(handle, "0123456789abcdef", 16);
    });
    EXPECT_EQ(got, dos::kDiskWrite);
    EXPECT_EQ(read("big.dat"), "01234567");
}

TEST_F(PlatformChild, KeysFromAPipe)
{
    // y Y, н Н in UTF-8 and in code page 866; then n N, т Т; others; the end.
    write("keys", "yY\xd0\xbd\xd0\x9d\xad\x8d" "nN\xd1\x82\xd0\xa2\xe2\x92" "x\xd0\xad\xe2\n");
    std::string out;
    EXPECT_EQ(RunProbeStdout("", "keys 20 <" + Quote(at("keys")), &out), 0);
    EXPECT_EQ(out,
              "15\n15\n15\n15\n15\n15\n"
              "31\n31\n31\n31\n31\n31\n"
              "01\n01\n31\n1c\n"  // x, Э (UTF-8), т (866) before a line end, the line end
              "31\n31\n31\n31\n"); // the end of the input, however often asked
}

// The terminal turns each LF into CR LF on its way out: the bytes as the
// program wrote them.
std::string WithoutTerminalCr(std::string out)
{
    for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
    return out;
}

// The probe on a terminal of its own (a pseudo-terminal).
using testsupport::TerminalRun;

bool StartProbe(TerminalRun& run, const char* count, const char* mode = "keys")
{
    return run.start({kProbe, mode, count});
}

// The terminal's modes are exactly those given.
bool SameModes(const TerminalRun& run, const struct termios& modes)
{
    struct termios now;
    return tcgetattr(run.slave, &now) == 0 && now.c_iflag == modes.c_iflag && now.c_oflag == modes.c_oflag &&
           now.c_lflag == modes.c_lflag && now.c_cflag == modes.c_cflag &&
           std::memcmp(now.c_cc, modes.c_cc, sizeof now.c_cc) == 0;
}

TEST_F(PlatformChild, KeysOnATerminalRawWithoutEchoAndRestored)
{
    if (std::string why = testsupport::NoTerminal(); !why.empty()) GTEST_SKIP() << why;
    {
        TerminalRun run;
        ASSERT_TRUE(StartProbe(run, "2"));
        ASSERT_TRUE(run.waitRaw());
        ASSERT_EQ(::write(run.master, "y", 1), 1);
        std::string out;
        ASSERT_TRUE(run.readUntil(out, "15\r\n"));
        ASSERT_TRUE(run.waitRaw());  // asking for the second key
        ASSERT_EQ(::write(run.master, "\xd1\x82", 2), 2);  // т in UTF-8
        int status = run.wait();
        out += run.output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(out, "15\r\n31\r\n");  // no echo of the keys
        EXPECT_TRUE(run.cooked());
    }
    {
        // Keys typed ahead with a key are dropped once it is read: they do
        // not answer the next question, nor reach the shell afterwards.
        TerminalRun run;
        ASSERT_TRUE(StartProbe(run, "2"));
        ASSERT_TRUE(run.waitRaw());
        ASSERT_EQ(::write(run.master, "yxq", 3), 3);
        std::string out;
        ASSERT_TRUE(run.readUntil(out, "15\r\n"));
        ASSERT_TRUE(run.waitRaw());
        ASSERT_EQ(::write(run.master, "n", 1), 1);
        int status = run.wait();
        out += run.output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(out, "15\r\n31\r\n");
    }
    {
        // Ended by a signal while it waits: the terminal is restored too.
        TerminalRun run;
        ASSERT_TRUE(StartProbe(run, "1"));
        ASSERT_TRUE(run.waitRaw());
        kill(run.pid, SIGTERM);
        int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        EXPECT_TRUE(run.cooked());
    }
    {
        // Ctrl-C typed at the prompt of a program without a break handler.
        TerminalRun run;
        ASSERT_TRUE(StartProbe(run, "1"));
        ASSERT_TRUE(run.waitRaw());
        ASSERT_EQ(::write(run.master, "\x03", 1), 1);
        int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
        EXPECT_TRUE(run.cooked());
    }
    {
        // With the console's restore too (the converter): the echo of control
        // characters off before the raw mode, the modes exactly as found
        // after it.
        TerminalRun run;
        ASSERT_TRUE(run.open());
        struct termios before;
        ASSERT_EQ(tcgetattr(run.slave, &before), 0);
        ASSERT_TRUE(before.c_lflag & ECHOCTL);
        ASSERT_TRUE(StartProbe(run, "1", "consolekeys"));
        ASSERT_TRUE(run.waitRaw());
        struct termios during;
        ASSERT_EQ(tcgetattr(run.slave, &during), 0);
        EXPECT_FALSE(during.c_lflag & ECHOCTL);
        ASSERT_EQ(::write(run.master, "n", 1), 1);
        int status = run.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(run.output(), "31\r\n");
        EXPECT_TRUE(SameModes(run, before));
    }
    {
        // With the break handler: "^C", exit code 255.
        TerminalRun run;
        ASSERT_TRUE(StartProbe(run, "1", "breakkeys"));
        ASSERT_TRUE(run.waitRaw());
        ASSERT_EQ(::write(run.master, "\x03", 1), 1);
        int status = run.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
        EXPECT_NE(run.output().find("^C\r\n"), std::string::npos);
        EXPECT_TRUE(run.cooked());
    }
}

TEST_F(PlatformChild, FaultReportOnATerminalClearsTheScreenFirst)
{
    if (std::string why = testsupport::NoTerminal(); !why.empty()) GTEST_SKIP() << why;
    TerminalRun run;
    ASSERT_TRUE(StartProbe(run, "", "div"));
    int status = run.wait();
    std::string out = run.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 200);
    out = WithoutTerminalCr(out);
    size_t clear = out.find("\x1b[2J\x1b[H");
    ASSERT_NE(clear, std::string::npos) << out;
    EXPECT_EQ(out.compare(clear + 7, std::string::npos, ExpectedReport(200, ReportedPlace(out))), 0) << out;
}

// A status line in colour on the screen, then each way out of the program:
// on a terminal the status line gets its line break and the colours go back
// to the default before anything else; into a pipe nothing of it is written.
TEST_F(PlatformChild, EveryWayOutLeavesTheTerminalAsFound)
{
    struct Case {
        const char* how;
        int exitCode;       // -1: ended by SIGTERM
        std::string more;   // written after the status line
        std::string after;  // written after the restoring bytes
    };
    const Case cases[] = {
        {"return", 0, "", ""},
        {"halt", 3, "", ""},
        {"break", 255, "", "^C\n"},
        {"term", -1, "", ""},
        {"div", 200, "", "\x1b[2J\x1b[H"},  // the report follows
        // The plug-in's way: the signal a value, the run's own end.
        {"valuebreak", 255, " still", "^C\n"},
        {"stop", -1, " still", ""},
    };
    const std::string drawn = "before\n\r\x1b[24G\x1b[93mstatus";
    // Without a terminal the cases into a pipe are still checked.
    const std::string noTerminal = testsupport::NoTerminal();
    for (const Case& c : cases) {
        const bool fault = std::string(c.how) == "div";
        if (noTerminal.empty()) {
            TerminalRun run;
            ASSERT_TRUE(run.open());
            struct termios before;
            ASSERT_EQ(tcgetattr(run.slave, &before), 0);
            ASSERT_TRUE(before.c_lflag & ECHOCTL);
            ASSERT_TRUE(run.start({kProbe, "status", c.how}));
            int status = run.wait();
            std::string out = WithoutTerminalCr(run.output());
            if (c.exitCode < 0) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.how;
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << c.how << " " << status;
            }
            std::string after = c.after;
            if (fault) after += ExpectedReport(200, ReportedPlace(out));
            EXPECT_EQ(out, drawn + c.more + "\n\x1b[0m" + after) << c.how;
            // The echo of control characters the program turned off is back.
            EXPECT_TRUE(SameModes(run, before)) << c.how;
        }

        // Standard output alone, and no word of the shell on a program
        // ended by a signal.
        std::string piped;
        RunCommand("exec 2>/dev/null; (exec " + Quote(kProbe) + " status " + c.how + " 2>/dev/null)", &piped);
        EXPECT_EQ(piped, "before\nstatus" + c.more + std::string(fault ? "" : c.after)) << c.how;
    }
    if (!noTerminal.empty()) GTEST_SKIP() << "the cases on a terminal: " << noTerminal;
}

TEST_F(PlatformChild, ProgramPathIsAbsoluteWithDotsResolved)
{
    testsupport::MakeDirs(at("srv/ROBOT/PLUGINS/ENCODER"));
    std::string copy = at("srv/ROBOT/PLUGINS/ENCODER/vorlane");
    ASSERT_EQ(RunCommand("cp " + Quote(kProbe) + " " + Quote(copy)), 0);
    ASSERT_EQ(symlink(copy.c_str(), at("link").c_str()), 0);
    std::string expected = testsupport::DosPath(copy).str() + "\n";
    std::string out;
    RunCommand("cd " + Quote(at("srv")) + " && ./ROBOT/./PLUGINS/../PLUGINS/ENCODER/vorlane path", &out);
    EXPECT_EQ(out, expected);
    RunCommand(Quote(at("srv/ROBOT/PLUGINS/ENCODER/vorlane")) + " path", &out);
    EXPECT_EQ(out, expected);
    // A symbolic link is left as it is; without a "/" the host names the program.
    RunCommand(Quote(at("link")) + " path", &out);
    EXPECT_EQ(out, testsupport::DosPath(at("link")).str() + "\n");
    RunCommand("cd " + Quote(at("srv/ROBOT/PLUGINS/ENCODER")) + " && PATH=.:$PATH vorlane path", &out);
    EXPECT_EQ(out, expected);
}

TEST_F(PlatformChild, CLocaleConsoleWritesUtf8)
{
    std::string out;
    EXPECT_EQ(RunProbeStdout("LC_ALL=C", "text", &out), 0);
    EXPECT_EQ(out, "Привет ─\n");
    EXPECT_EQ(RunProbeStdout("LC_ALL=C.UTF-8", "text", &out), 0);
    EXPECT_EQ(out, "Привет ─\n");
}

}  // namespace
