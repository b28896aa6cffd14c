#include <string>

#include "platform/console.h"
#include "plugin/status_line.h"
#include "tests/support/test_support.h"

namespace {

class PluginStatusLine : public testsupport::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        status = plugin::StatusLine();
        dos::ConsoleResetStatusThrottle();
    }
    plugin::StatusLine status;
};

// One drawing on a terminal: from column 24 of the line the cursor is on,
// without a line break, ending in black.
std::string Drawing(char spinner)
{
    return std::string("\r\x1b[24G\x1b[36m!VORLANE!\x1b[92m [\x1b[93m") + spinner +
           "\x1b[92m]           \x1b[30m";
}

TEST_F(PluginStatusLine, FiveCallsTurnTheSpinnerAtColumn24OfItsLine)
{
    fake.terminal = true;
    const char expected[] = "|/-\\|";
    const int index[] = {1, 2, 3, 4, 1};
    for (int i = 0; i < 5; ++i) {
        fake.console.clear();
        dos::ConsoleResetStatusThrottle();
        plugin::DrawStatusLine(status);
        EXPECT_EQ(status.spinnerIndex, index[i]);
        EXPECT_EQ(fake.console, Drawing(expected[i])) << "call " << i + 1;
    }
}

TEST_F(PluginStatusLine, DrawingsFollowInPlaceAndTheLineBreakComesOnceAtTheEnd)
{
    fake.terminal = true;
    dos::ConsoleWriteLine("README");
    fake.console.clear();
    for (int i = 0; i < 3; ++i) {
        dos::ConsoleResetStatusThrottle();
        plugin::DrawStatusLine(status);
    }
    dos::ConsoleEndStatusLine();
    dos::ConsoleEndStatusLine();
    EXPECT_EQ(fake.console, Drawing('|') + Drawing('/') + Drawing('-') + "\n");
    dos::ConsoleRestore();
}

TEST_F(PluginStatusLine, ThrottledCallsOnlyTurnTheSpinner)
{
    fake.terminal = true;
    plugin::DrawStatusLine(status);  // the first call draws at once
    EXPECT_EQ(fake.console, Drawing('|'));
    for (int i = 0; i < 6; ++i) plugin::DrawStatusLine(status);
    // Six calls right after the first are too soon to be drawn (about 1/20 s).
    EXPECT_EQ(fake.console, Drawing('|'));
    EXPECT_EQ(status.spinnerIndex, 3);
}

TEST_F(PluginStatusLine, NothingIsWrittenToANonTerminal)
{
    fake.terminal = false;
    for (int i = 0; i < 9; ++i) plugin::DrawStatusLine(status);
    EXPECT_EQ(fake.console, "");
    EXPECT_EQ(status.spinnerIndex, 1);
}

// The break is the stream's to read as a value (as the plug-in sets it):
// drawing the status line neither ends the program nor clears the flag, on a
// terminal or not.
TEST_F(PluginStatusLine, UserBreakIsLeftToTheStream)
{
    dos::SetBreakEndsProgram(false);
    for (bool terminal : {false, true}) {
        fake.terminal = terminal;
        fake.console.clear();
        status = plugin::StatusLine();
        dos::ConsoleResetStatusThrottle();
        dos::SetBreakRequested(true);
        plugin::DrawStatusLine(status);
        EXPECT_TRUE(dos::BreakRequested());
        EXPECT_EQ(status.spinnerIndex, 1);
        EXPECT_EQ(fake.console, terminal ? Drawing('|') : "");
        dos::SetBreakRequested(false);
        dos::ConsoleRestore();
    }
    dos::SetBreakEndsProgram(true);
}

}  // namespace
