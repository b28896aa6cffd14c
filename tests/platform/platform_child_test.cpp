// Behaviour that needs a process of its own: run-time faults and their report,
// the break, the keyboard from a pipe, the program's own path, the console's
// character set under the C locale.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>


#include "common/fault_report.h"
#include "platform/cp866.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::RunCommand;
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
    return dos::Cp866ToUtf8(fault::FaultReportText(fault, 0)).replace(
        dos::Cp866ToUtf8(fault::FaultReportText(fault, 0)).find("0000:0000"), 9, address);
}

// The "SSSS:OOOO" of the report's second line (UTF-8 output), or "".
std::string ReportedPlace(const std::string& out)
{
    const std::string label = "Место ошибки: ";
    size_t at = out.find(label);
    if (at == std::string::npos || out.size() < at + label.size() + 11) return std::string();
    std::string place = out.substr(at + label.size(), 9);
    if (out.compare(at + label.size() + 9, 2, "\r\n") != 0 || place[4] != ':') return std::string();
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
    const Case cases[] = {{"div", 200}, {"segv", 216}, {"heap", 203}};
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

// The probe reading keys on a terminal of its own (a pseudo-terminal).
struct TerminalRun {
    int master = -1;
    int slave = -1;
    pid_t pid = -1;

    bool start(const char* count, const char* mode = "keys")
    {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            execl(kProbe.c_str(), kProbe.c_str(), mode, count, static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid > 0;
    }
    // Waits until the probe has put the terminal into raw mode.
    bool waitRaw()
    {
        for (int i = 0; i < 400; ++i) {
            struct termios t;
            if (tcgetattr(slave, &t) == 0 && !(t.c_lflag & (ICANON | ECHO))) return true;
            usleep(5000);
        }
        return false;
    }
    std::string output()
    {
        std::string out;
        char buf[256];
        struct pollfd p = {master, POLLIN, 0};
        while (poll(&p, 1, 200) > 0) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // Reads what the probe writes until the text has come (at most 5 s).
    bool readUntil(std::string& got, const std::string& text)
    {
        char buf[256];
        struct pollfd p = {master, POLLIN, 0};
        for (int i = 0; i < 50 && got.find(text) == std::string::npos; ++i) {
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got.find(text) != std::string::npos;
    }
    int wait()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    bool cooked()
    {
        struct termios t;
        return tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    }
    ~TerminalRun()
    {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

TEST_F(PlatformChild, KeysOnATerminalRawWithoutEchoAndRestored)
{
    {
        TerminalRun run;
        ASSERT_TRUE(run.start("2"));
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
        ASSERT_TRUE(run.start("2"));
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
        ASSERT_TRUE(run.start("1"));
        ASSERT_TRUE(run.waitRaw());
        kill(run.pid, SIGTERM);
        int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        EXPECT_TRUE(run.cooked());
    }
    {
        // Ctrl-C typed at the prompt of a program without a break handler.
        TerminalRun run;
        ASSERT_TRUE(run.start("1"));
        ASSERT_TRUE(run.waitRaw());
        ASSERT_EQ(::write(run.master, "\x03", 1), 1);
        int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
        EXPECT_TRUE(run.cooked());
    }
    {
        // With the break handler: "^C", exit code 255.
        TerminalRun run;
        ASSERT_TRUE(run.start("1", "breakkeys"));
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
    TerminalRun run;
    ASSERT_TRUE(run.start("", "div"));
    int status = run.wait();
    std::string out = run.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 200);
    // The terminal turns each LF into CR LF on its way out.
    for (size_t at; (at = out.find("\r\r\n")) != std::string::npos;) out.erase(at, 1);
    size_t clear = out.find("\x1b[2J\x1b[H");
    ASSERT_NE(clear, std::string::npos) << out;
    EXPECT_EQ(out.compare(clear + 7, std::string::npos, ExpectedReport(200, ReportedPlace(out))), 0) << out;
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
