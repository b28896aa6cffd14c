// The console: code page 866 converted for the terminal, ANSI sequences only
// on a terminal, the throttle of the status line.
#include <unistd.h>

#include "platform/console.h"
#include "platform/cp866.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScratchTest;

// "Привет, мир" and the box-drawing line character, in code page 866.
const char kGreeting866[] = "\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0 \xc4";
const char kGreetingUtf8[] = "Привет, мир ─";

class PlatformConsole : public ScratchTest {
protected:
    void TearDown() override
    {
        dos::ConsoleUseCodeset("UTF-8");
        ScratchTest::TearDown();
    }
};

TEST_F(PlatformConsole, TextIsConvertedForTheTerminal)
{
    struct Case {
        const char* codeset;
        std::string out;
    };
    const Case cases[] = {
        {"ANSI_X3.4-1968", kGreetingUtf8},  // the C locale counts as UTF-8
        {"UTF-8", kGreetingUtf8},
        {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4, \xcd\xc9\xd2 \x80"},
        {"ISO-8859-1", "??????, ??? ?"},     // what the terminal cannot show
        {"IBM866", kGreeting866},
    };
    for (const Case& c : cases) {
        dos::ConsoleUseCodeset(c.codeset);
        fake.console.clear();
        dos::ConsoleWriteLine(kGreeting866);
        EXPECT_EQ(fake.console, c.out + "\n") << c.codeset;
    }
    // The table used without the conversion modules agrees with them.
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    dos::ConsoleUseCodeset("UTF-8");
    EXPECT_EQ(dos::ConvertForTerminal(all), dos::Cp866ToUtf8(all));
    EXPECT_EQ(dos::Utf8ToCp866(dos::Cp866ToUtf8(all)), all);
    EXPECT_EQ(dos::Utf8ToCp866("Квеннелу x€"), "\x8a\xa2\xa5\xad\xad\xa5\xab\xe3 x?");
}

TEST_F(PlatformConsole, AnsiSequencesOnlyOnATerminal)
{
    dos::ConsoleBeginStatusLine(24);
    dos::ConsoleTextColor(14);
    dos::ConsoleWrite("a");
    dos::ConsoleEndStatusLine();
    dos::ConsoleNewLine();
    dos::ConsoleRestore();
    EXPECT_EQ(fake.console, "a\n");

    fake.terminal = true;
    fake.console.clear();
    dos::ConsoleBeginStatusLine(24);
    EXPECT_EQ(fake.console, "\r\x1b[24G");  // the column of the line the cursor is on
    // DOS colour numbers in DOS order; ANSI has red and blue the other way
    // round. Light grey is the terminal's default colour.
    const char* expected[16] = {"30", "34", "32", "36", "31", "35", "33", "0",
                                "90", "94", "92", "96", "91", "95", "93", "97"};
    for (int colour = 0; colour < 16; ++colour) {
        fake.console.clear();
        dos::ConsoleTextColor(colour);
        EXPECT_EQ(fake.console, std::string("\x1b[") + expected[colour] + "m") << colour;
    }
}

// What ConsoleEndStatusLine and ConsoleRestore write on a terminal after
// the console's earlier output.
TEST_F(PlatformConsole, StatusLineBreakAndRestoreOnATerminal)
{
    struct Case {
        const char* what;
        void (*before)();
        std::string end;      // ConsoleEndStatusLine, called twice
        std::string restore;  // ConsoleRestore after it, called twice
    };
    const Case cases[] = {
        {"status line in colour",
         [] {
             dos::ConsoleBeginStatusLine(24);
             dos::ConsoleTextColor(3);
             dos::ConsoleWrite("!");
         },
         "\n", "\x1b[0m"},
        {"status line back in light grey",
         [] {
             dos::ConsoleBeginStatusLine(24);
             dos::ConsoleWrite("!");
             dos::ConsoleTextColor(7);
         },
         "\n", ""},
        {"a line written whole", [] { dos::ConsoleWriteLine("Error! 1"); }, "", ""},
        {"a line left open", [] { dos::ConsoleWrite("Error! "); }, "", "\n"},
        {"a bell after a line", [] { dos::ConsoleWriteLine("Invalid"); dos::ConsoleWrite("\a"); }, "", ""},
        {"a status line then a line", [] {
             dos::ConsoleBeginStatusLine(24);
             dos::ConsoleTextColor(0);
             dos::ConsoleNewLine();
         },
         "", "\x1b[0m"},
    };
    fake.terminal = true;
    for (const Case& c : cases) {
        dos::ConsoleRestore();  // a settled terminal to start from
        c.before();
        fake.console.clear();
        dos::ConsoleEndStatusLine();
        dos::ConsoleEndStatusLine();
        EXPECT_EQ(fake.console, c.end) << c.what;
        fake.console.clear();
        dos::ConsoleRestore();
        dos::ConsoleRestore();
        EXPECT_EQ(fake.console, c.restore) << c.what;
    }
    // Restoring with the status line still on the screen ends it first.
    dos::ConsoleBeginStatusLine(24);
    dos::ConsoleTextColor(0);
    fake.console.clear();
    dos::ConsoleRestore();
    EXPECT_EQ(fake.console, "\n\x1b[0m");
}

TEST_F(PlatformConsole, StatusLineIsThrottled)
{
    dos::ConsoleResetStatusThrottle();
    EXPECT_FALSE(dos::ConsoleStatusLineDue());  // no terminal: never drawn
    fake.terminal = true;
    EXPECT_TRUE(dos::ConsoleStatusLineDue());   // the first drawing at once
    int due = 0;
    for (int i = 0; i < 100000; ++i) due += dos::ConsoleStatusLineDue() ? 1 : 0;
    EXPECT_LE(due, 2);
    usleep(60 * 1000);
    EXPECT_TRUE(dos::ConsoleStatusLineDue());
    EXPECT_FALSE(dos::ConsoleStatusLineDue());
}

// The converter's way (the default): the break ends the program on the next
// console write. The plug-in's way: it stays a value for the run to read, and
// the run writes the same "^C" line itself.
TEST_F(PlatformConsole, BreakEndsTheProgramOnlyWhereItIsSetTo)
{
    EXPECT_FALSE(dos::BreakRequested());
    dos::SetBreakRequested(true);
    EXPECT_TRUE(dos::BreakRequested());
    dos::SetBreakRequested(false);
    dos::ConsoleWrite("still running");
    EXPECT_EQ(fake.console, "still running");
    EXPECT_EXIT(
        {
            dos::SetBreakRequested(true);
            dos::ConsoleWrite("never");
        },
        ::testing::ExitedWithCode(255), "");

    dos::SetBreakEndsProgram(false);
    fake.terminal = true;
    dos::SetBreakRequested(true);
    EXPECT_TRUE(dos::StopRequested());
    EXPECT_EQ(dos::StopSignal(), 0);
    fake.console.clear();
    dos::CheckBreak();
    dos::ConsoleBeginStatusLine(24);
    dos::ConsoleTextColor(14);
    dos::ConsoleWrite("!");
    dos::WriteBreakLine();
    EXPECT_EQ(fake.console, "\r\x1b[24G\x1b[93m!\n\x1b[0m^C\n");
    EXPECT_TRUE(dos::BreakRequested());  // the run still sees it
    dos::SetBreakRequested(false);
    dos::SetBreakEndsProgram(true);
    EXPECT_FALSE(dos::StopRequested());
}

}  // namespace
