/*
 * Feeds template lines to plugin::ExpandMacros and compares the results byte for byte. The fixture
 * sets the macro values and a fixed clock before each test; a test may then change fields of
 * values, and expand() uses them as they stand at that moment. The last two tests check the digit
 * and file name helpers without the fixture.
 */
#include <ostream>
#include <string>

#include "plugin/macros.h"
#include "plugin/run_state.h"
#include "tests/plugin/run_fixture.h"
#include "tests/support/test_support.h"

namespace {

class PluginMacros : public testsupport::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        values = plugin::MacroValues();
        values.requesterName = "First Middle Last";
        values.robotName = "File Robot";
        values.entry.name = "doc";
        values.entry.path = "C:\\FILES\\DOC.ZIP";
        // Day, month and time have one digit per part, so a lost zero or a swapped day and month
        // would show in "05/03/2024 09:05:07".
        fake.setClock(dos::DateTime{2024, 3, 5, 9, 5, 7, 0});
    }
    std::string expand(const std::string& line) const { return plugin::ExpandMacros(line, values).str(); }
    plugin::MacroValues values;
};

struct MacroCase {
    std::string line;
    std::string expanded;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MacroCase.
void PrintTo(const MacroCase& c, std::ostream* os) { *os << runtest::Escaped(c.line); }


class PluginMacrosTable : public PluginMacros, public ::testing::WithParamInterface<MacroCase> {};

TEST_P(PluginMacrosTable, Expands)
{
    EXPECT_EQ(expand(GetParam().line), GetParam().expanded);
}

// Names match in exact case and with their own number of "@": six before DATE, four before TIME.
// The Cyrillic strings are split because an "a" or "b" right after an escape would be read as one
// more hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginMacrosTable,
    ::testing::Values(
        MacroCase{"@@@@@@DATE @@@@TIME", "05/03/2024 09:05:07"},
        MacroCase{"From @@@FNAME to @@@LNAME", "From First to Middle"},
        MacroCase{"[@@@SUBJ] @@@FILE by @@@ROBNAME.", "[doc] DOC.ZIP by File Robot."},
        MacroCase{"@@@FILEname@@@SUBJ", "DOC.ZIPnamedoc"},  // text may follow directly
        MacroCase{"@@@@@@@DATE", "@05/03/2024"},             // extra "@" stay
        MacroCase{"@@@fname @@@@@@Date @@@DATE @@@TIME", "@@@fname @@@@@@Date @@@DATE @@@TIME"},
        MacroCase{"ends in @@@ROBNA", "ends in @@@ROBNA"},
        MacroCase{"@", "@"},
        MacroCase{"", ""},
        // Cyrillic En and Er of the template become "H" and "p", everywhere.
        MacroCase{"\x8D" "a\x8D\xE0" "b\xE0\x8C\xE1", "HaHpbp\x8C\xE1"},
        MacroCase{"@@@\x8D", "@@@H"}));

// Blanks before a word are skipped and a missing second word gives nothing, but the robot's name
// goes in whole.
TEST_F(PluginMacros, NameWords)
{
    values.requesterName = "   Lead   Second";
    EXPECT_EQ(expand("@@@FNAME|@@@LNAME"), "Lead|Second");
    values.requesterName = "Name";
    EXPECT_EQ(expand("@@@FNAME|@@@LNAME|"), "Name||");
    values.requesterName = "";
    EXPECT_EQ(expand("<@@@FNAME@@@LNAME>"), "<>");
    values.robotName = "  Robot  Two  ";
    EXPECT_EQ(expand("@@@ROBNAME"), "  Robot  Two  ");
}

TEST_F(PluginMacros, InsertedValuesKeepTheirBytes)
{
    values.requesterName = "\x8D\xE0 \xE0";
    // Only the template's own \x8D becomes "H"; the same byte coming from the name stays.
    EXPECT_EQ(expand("\x8D @@@FNAME @@@LNAME"), "H \x8D\xE0 \xE0");
}

// The scan goes on one character behind the start of an inserted value, and
// the later macros at the same position see the value's beginning.
TEST_F(PluginMacros, ScanSeesInsertedValues)
{
    values.robotName = "x@@@FNAME";
    EXPECT_EQ(expand("@@@ROBNAME"), "xFirst");
    values.requesterName = "@@@SUBJ";
    EXPECT_EQ(expand("@@@FNAME"), "doc");  // SUBJ comes after FNAME in the table
    values.requesterName = "@@@@TIME";
    EXPECT_EQ(expand("@@@FNAME"), "@@@@TIME");  // TIME was tested before FNAME
}

TEST_F(PluginMacros, CutAt255Characters)
{
    values.robotName = "Twenty Chars Robot20";
    std::string line = std::string(240, 'a') + "@@@ROBNAME";
    ASSERT_EQ(line.size(), 250u);
    // 240 + 20 makes 260 characters, so the cut leaves 15 of the name.
    std::string out = expand(line);
    EXPECT_EQ(out, std::string(240, 'a') + "Twenty Chars Ro");

    // A value that holds its own macro grows the line up to the cut; the scan ends.
    values.robotName = "x@@@ROBNAME";
    // Each pass puts 11 characters in place of 10. After 245 passes the line is 255 long; the next
    // makes 256, and the cut takes the final "E", which leaves no macro to find.
    EXPECT_EQ(expand("@@@ROBNAME"), std::string(246, 'x') + "@@@ROBNAM");

    std::string ats(255, '@');
    EXPECT_EQ(expand(ats), ats);
    std::string full = std::string(245, '.') + "@@@ROBNAME";
    values.robotName = "R";
    EXPECT_EQ(expand(full), std::string(245, '.') + "R");
}

TEST_F(PluginMacros, ClockIsReadForEveryOccurrence)
{
    fake.setClock(dos::DateTime{1999, 12, 31, 23, 59, 58, 50}, 100);
    std::string out = expand("@@@@TIME @@@@TIME");
    EXPECT_EQ(out.size(), 17u);
    // The two times differ only if the second macro reads the clock again.
    EXPECT_NE(out.substr(0, 8), out.substr(9, 8));
}

TEST(PluginMacrosHelpers, TwoDigits)
{
    EXPECT_EQ(plugin::TwoDigits(0).str(), "00");
    EXPECT_EQ(plugin::TwoDigits(7).str(), "07");
    EXPECT_EQ(plugin::TwoDigits(12).str(), "12");
    // Two digits are the least width, not a limit: longer numbers stay whole.
    EXPECT_EQ(plugin::TwoDigits(123).str(), "123");
    EXPECT_EQ(plugin::TwoDigits(2024).str(), "2024");
    EXPECT_EQ(plugin::TwoDigits(65535).str(), "65535");
}

TEST(PluginMacrosHelpers, BaseName)
{
    EXPECT_EQ(plugin::BaseName("C:\\FILES\\DOC.ZIP").str(), "DOC.ZIP");
    EXPECT_EQ(plugin::BaseName("\\DOC.ZIP").str(), "DOC.ZIP");
    EXPECT_EQ(plugin::BaseName("DOC.ZIP").str(), "DOC.ZIP");
    // Only a backslash ends the directory part; a drive's colon does not.
    EXPECT_EQ(plugin::BaseName("D:DOC.ZIP").str(), "D:DOC.ZIP");
    EXPECT_EQ(plugin::BaseName("").str(), "");
}

}  // namespace
