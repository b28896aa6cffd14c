// The built plug-in on a terminal (a pseudo-terminal) with the user's earlier
// lines on the screen: what the screen shows after a run that went through
// and after Ctrl-Break, rendered by a small model of a terminal; and the same
// run into a pipe, which gets the lookup lines alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/terminal_run.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TerminalRun;

// A terminal screen of 80 columns: text, CR, LF, and of the escape
// sequences the colours (SGR) and the column (CHA). Any other sequence is
// kept in `others`, so that a test sees cursor moves and erasures it does
// not expect.
struct Screen {
    std::vector<std::string> rows{std::string()};
    size_t row = 0;
    size_t column = 0;
    std::string lastColour;  // the last SGR sequence
    std::string others;      // every other escape sequence, one after another
    int columnMoves = 0;     // CHA sequences

    void put(char c)
    {
        if (column >= 80) {
            column = 0;
            lineFeed();
        }
        std::string& r = rows[row];
        if (r.size() <= column) r.resize(column + 1, ' ');
        r[column++] = c;
    }
    void lineFeed()
    {
        ++row;
        if (rows.size() <= row) rows.resize(row + 1);
    }
    void feed(const std::string& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i) {
            char c = bytes[i];
            if (c == '\r') {
                column = 0;
            } else if (c == '\n') {
                lineFeed();
            } else if (c == '\a' || c == '\x03') {
                // A bell; the echo of the interrupt key without ECHOCTL,
                // which a terminal does not show.
            } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                size_t end = i + 2;
                while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';')) {
                    ++end;
                }
                if (end == bytes.size()) break;
                const std::string seq = bytes.substr(i, end + 1 - i);
                const std::string params = bytes.substr(i + 2, end - i - 2);
                if (bytes[end] == 'm') {
                    lastColour = seq;
                } else if (bytes[end] == 'G') {
                    column = (params.empty() ? 1 : std::stoul(params)) - 1;
                    ++columnMoves;
                } else {
                    others += seq;
                }
                i = end;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                others += c;
            } else {
                put(c);
            }
        }
    }
    // A row without its trailing blanks; "" below the last one.
    std::string text(size_t r) const
    {
        if (r >= rows.size()) return std::string();
        std::string t = rows[r];
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    }
};

// What a run in a mode that sends nothing says on standard error.
constexpr const char* kModeXLine = "vorlane: nothing sent: mode \"X\" is neither N (stored messages) nor P (packets)";

class PluginTerminal : public testsupport::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        host = at("HOST/");
        plugin = host + "PLUGINS/ENCODER/";
        testsupport::MakeDirs(plugin + "FILES");
        testsupport::MakeDirs(host + "NETMAIL");
        ASSERT_EQ(symlink(VORLANE_BINARY, (plugin + "vorlane").c_str()), 0);
        testsupport::WriteHostFile(plugin + "files.lst", "big.dat big.dat\r\n");
    }
    // The file to send: all zeros, a hole in the file system.
    void source(off_t bytes)
    {
        int fd = ::open((plugin + "FILES/big.dat").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, bytes), 0);
        close(fd);
    }
    std::vector<std::string> command() const
    {
        return {plugin + "vorlane", "ENCODER", "big.dat", "400", "Robot", "2:5020/1", "Some_User", "2:5020/2", "X",
                testsupport::DosPath(host + "NETMAIL").str()};
    }
    // Starts the plug-in on a terminal that already shows two lines of the
    // user's earlier work.
    bool start(TerminalRun& run, struct termios& modes)
    {
        if (!run.open() || tcgetattr(run.slave, &modes) != 0) return false;
        const char earlier[] = "$ earlier work\nits output\n";
        if (::write(run.slave, earlier, sizeof earlier - 1) != static_cast<ssize_t>(sizeof earlier - 1)) return false;
        return run.start(command(), host);
    }
    // The screen above the status line: the earlier lines, then the lookup lines.
    void expectTopRows(const Screen& s)
    {
        EXPECT_EQ(s.text(0), "$ earlier work");
        EXPECT_EQ(s.text(1), "its output");
        EXPECT_EQ(s.text(2), "BIG.DAT");
        EXPECT_EQ(s.text(3), "BIG.DAT");
    }
    // The status line: from column 24, the spinner at any of its steps.
    void expectStatusRow(const Screen& s, size_t r)
    {
        const std::string row = s.text(r);
        const std::string head = std::string(23, ' ') + "!VORLANE! [";
        ASSERT_GE(row.size(), head.size() + 2) << row;
        EXPECT_EQ(row.substr(0, head.size()), head);
        EXPECT_NE(std::string("|/-\\").find(row[head.size()]), std::string::npos) << row;
        EXPECT_EQ(row[head.size() + 1], ']') << row;
    }
    static bool sameModes(const struct termios& a, const struct termios& b)
    {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
               a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
    }

    std::string host;
    std::string plugin;
};

TEST_F(PluginTerminal, RunThatGoesThroughLeavesTheScreenInOrder)
{
    if (std::string why = testsupport::NoTerminal(); !why.empty()) GTEST_SKIP() << why;
    source(40L << 20);  // long enough for several drawings
    TerminalRun run;
    struct termios before;
    ASSERT_TRUE(start(run, before));
    int status = 0;
    const std::string bytes = run.outputUntilExit(status);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 254);

    Screen s;
    s.feed(bytes);
    expectTopRows(s);
    expectStatusRow(s, 4);
    // Mode X sends nothing, and says so below the status line.
    EXPECT_EQ(s.text(5), kModeXLine);
    EXPECT_EQ(s.text(6), "");
    EXPECT_EQ(s.row, 6u);  // the cursor at the start of the line below it
    EXPECT_EQ(s.column, 0u);
    EXPECT_EQ(s.lastColour, "\x1b[0m");
    EXPECT_EQ(s.others, "");  // no other cursor move or erasure
    EXPECT_GE(s.columnMoves, 1);
    // Redrawn in place: every drawing starts with CR and the column.
    EXPECT_EQ(bytes.find("\x1b[24G"), bytes.find("\r\x1b[24G") + 1);
    struct termios after;
    ASSERT_EQ(tcgetattr(run.slave, &after), 0);
    EXPECT_TRUE(sameModes(before, after));
}

TEST_F(PluginTerminal, CtrlBreakLeavesTheStatusLineAndCaretCBelowIt)
{
    if (std::string why = testsupport::NoTerminal(); !why.empty()) GTEST_SKIP() << why;
    source(4L << 30);  // far more than is encoded before the break
    TerminalRun run;
    struct termios before;
    ASSERT_TRUE(start(run, before));
    std::string bytes;
    ASSERT_TRUE(run.readUntil(bytes, "]           ")) << bytes;  // one whole drawing
    // While it runs the terminal does not echo control characters: the "^C"
    // on the screen is the program's own, once.
    struct termios during;
    ASSERT_EQ(tcgetattr(run.slave, &during), 0);
    EXPECT_TRUE(before.c_lflag & ECHOCTL);
    EXPECT_FALSE(during.c_lflag & ECHOCTL);
    ASSERT_EQ(::write(run.master, "\x03", 1), 1);  // the terminal's interrupt key
    int status = 0;
    bytes += run.outputUntilExit(status);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);

    Screen s;
    s.feed(bytes);
    expectTopRows(s);
    expectStatusRow(s, 4);
    EXPECT_EQ(s.text(4).find("^C"), std::string::npos) << s.text(4);
    EXPECT_EQ(s.text(5), "^C");
    EXPECT_EQ(s.row, 6u);
    EXPECT_EQ(s.column, 0u);
    EXPECT_EQ(s.lastColour, "\x1b[0m");
    EXPECT_EQ(s.others, "");
    // The colours are back to the default before the "^C".
    EXPECT_LT(bytes.rfind("\x1b[0m"), bytes.rfind("^C"));
    struct termios after;
    ASSERT_EQ(tcgetattr(run.slave, &after), 0);
    EXPECT_TRUE(sameModes(before, after));
}

TEST_F(PluginTerminal, PipeGetsTheLookupLinesAlone)
{
    source(1L << 20);
    std::string command;
    for (const std::string& a : this->command()) command += "'" + a + "' ";
    EXPECT_EQ(testsupport::RunCommand("(cd '" + host + "' && " + command + "> '" + at("out") + "' 2> '" + at("err") + "')"),
              254);
    EXPECT_EQ(read("out"), "BIG.DAT\nBIG.DAT\n");
    EXPECT_EQ(read("err"), std::string(kModeXLine) + "\n");
}

}  // namespace
