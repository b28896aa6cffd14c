/*
 * Checks what a run makes of its command line: the split into arguments, the host directory taken
 * from the program's path, and the section length read from argument 3. These call the plug-in's
 * functions directly, with tables for the last two. The closing test goes through whole runs and
 * shows that any count other than nine ends them with 255 before they leave a trace.
 */
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/run.h"
#include "tests/plugin/run_fixture.h"

namespace {

// Taking the array by reference keeps its length, so a NUL inside survives: Bytes("x\0y") has
// three characters, where a plain conversion would stop after "x". N - 1 drops the closing NUL.
template <size_t N>
std::string Bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

std::vector<std::string> Strings(const std::vector<common::Text255>& args)
{
    std::vector<std::string> out;
    for (const common::Text255& a : args) out.push_back(a.str());
    return out;
}

TEST(PluginRunArguments, RunsAboveBlank)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Strings(plugin::CommandArguments("")), V{});
    EXPECT_EQ(Strings(plugin::CommandArguments("   ")), V{});
    EXPECT_EQ(Strings(plugin::CommandArguments("a  b c ")), (V{"a", "b", "c"}));
    // Control characters separate like blanks; bytes of code page 866 and DEL do not.
    EXPECT_EQ(Strings(plugin::CommandArguments("a\tb\x01" "c\r\nd")), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(Strings(plugin::CommandArguments(Bytes("x\0y"))), (V{"x", "y"}));
    // Bytes from 0x80 up belong to arguments; compared as signed characters they would fall below
    // the blank and separate.
    EXPECT_EQ(Strings(plugin::CommandArguments("\x7F\x80\xFF \xE0")), (V{"\x7F\x80\xFF", "\xE0"}));
    // An argument longer than a counted string keeps its first 255 characters.
    EXPECT_EQ(Strings(plugin::CommandArguments(std::string(300, 'q') + " r")), (V{std::string(255, 'q'), "r"}));
}

struct HostDirCase {
    std::string programPath;
    std::string hostDir;
};

void PrintTo(const HostDirCase& c, std::ostream* os) { *os << runtest::Escaped(c.programPath); }


class PluginRunHostDir : public ::testing::TestWithParam<HostDirCase> {};

TEST_P(PluginRunHostDir, TwoLevelsAboveTheProgram)
{
    EXPECT_EQ(plugin::HostDirFromPath(GetParam().programPath).str(), GetParam().hostDir);
}

// The result ends with the third backslash from the end, which is kept. "\A\B\C\D" has four, so
// "\A\" remains; "C:\ENCODER\VORLANE.EXE" has only two and gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginRunHostDir,
    ::testing::Values(HostDirCase{"C:\\FIDO\\ROBOT\\PLUGINS\\ENCODER\\VORLANE.EXE", "C:\\FIDO\\ROBOT\\"},
                      HostDirCase{"C:\\PLUGINS\\ENCODER\\VORLANE.EXE", "C:\\"},
                      HostDirCase{"C:\\ENCODER\\VORLANE.EXE", ""},
                      HostDirCase{"\\srv\\fido\\ROBOT\\PLUGINS\\ENCODER\\vorlane", "\\srv\\fido\\ROBOT\\"},
                      HostDirCase{"\\A\\B\\C\\D", "\\A\\"},
                      HostDirCase{"\\\\\\", "\\"},
                      HostDirCase{"VORLANE.EXE", ""},
                      HostDirCase{"", ""}));

struct LinesCase {
    std::string text;
    int32_t lines;
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << runtest::Escaped(c.text); }


class PluginRunSectionLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(PluginRunSectionLines, Argument3)
{
    EXPECT_EQ(plugin::SectionLinesFromText(GetParam().text), GetParam().lines) << GetParam().text;
}

// Text that is not wholly a number within 32 signed bits gives 400. Blanks may lead but not
// follow, and "$" marks hexadecimal: "$19" is 1 * 16 + 9 = 25. The sign counts for the range, so
// "-$80000000" passes while "$80000000" does not. Leading zeros do not use up the range, and zero
// or negative values come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginRunSectionLines,
    ::testing::Values(LinesCase{"25", 25}, LinesCase{"$19", 25}, LinesCase{"$1f", 31}, LinesCase{"$1F", 31},
                      LinesCase{"abc", 400}, LinesCase{"25x", 400}, LinesCase{"0", 0}, LinesCase{"-3", -3},
                      LinesCase{"+7", 7}, LinesCase{"   12", 12}, LinesCase{"12 ", 400},
                      LinesCase{"007", 7}, LinesCase{"", 400}, LinesCase{"-", 400}, LinesCase{"$", 400},
                      LinesCase{"-$", 400}, LinesCase{"$g", 400}, LinesCase{"0x19", 400},
                      LinesCase{"2147483647", 2147483647}, LinesCase{"2147483648", 400},
                      LinesCase{"-2147483648", INT32_MIN}, LinesCase{"-2147483649", 400},
                      LinesCase{"99999999999999999999999", 400},
                      LinesCase{"00000000000000000000025", 25},
                      // Hexadecimal digits give a value, in the same range as decimal ones.
                      LinesCase{"$7FFFFFFF", 2147483647}, LinesCase{"$80000000", 400}, LinesCase{"-$80000000", INT32_MIN},
                      LinesCase{"-$80000001", 400}, LinesCase{"-$FFFFFFFF", 400},
                      LinesCase{"$FFFFFFFF", 400}, LinesCase{"$100000000", 400},
                      LinesCase{"$0000000000019", 25}, LinesCase{"-$10", -16}, LinesCase{"+$10", 16},
                      LinesCase{"--1", 400}, LinesCase{"1-", 400}));

using runtest::Args;

class PluginRunCount : public runtest::RunTest {};

TEST_F(PluginRunCount, NotNineArgumentsGive255AndAnUntouchedScreen)
{
    // An unknown request also ends with 255, so "readme" is made findable here. With logging on, a
    // run that got past the count would leave a log.
    standardTree();
    write(plug("vorlane.cfg"), "LOG YES\r\n");
    std::string nine = tail(Args());
    // Eight arguments; the next call has ten and the last none.
    EXPECT_EQ(plugin::RunPlugin("ENCODER readme 400 Robot 2:5020/1 Name 2:50/1 X"), 255);
    EXPECT_EQ(plugin::RunPlugin(nine + " extra"), 255);
    EXPECT_EQ(plugin::RunPlugin(""), 255);
    // A blank or a control character inside an argument splits it in two.
    Args tab;
    // The tab makes ten arguments out of nine.
    tab.requesterName = "Name\tSurname";
    EXPECT_EQ(run(tab), 255);
    EXPECT_EQ(fake.console, "");
    EXPECT_FALSE(exists(plug("vorlane.log")));
    EXPECT_FALSE(exists(plug("tempfile.$$$")));
}

}  // namespace
