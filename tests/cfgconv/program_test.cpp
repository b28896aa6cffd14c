// The built program, run in a scratch directory with its answer piped in.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/cfgconv/cfg_images.h"
#include "tests/cfgconv/cfg_texts.h"
#include "tests/support/test_support.h"

namespace {

struct Answer {
    const char* name;
    const char* input;  // printf format: the bytes on standard input
    bool converts;
};

void PrintTo(const Answer& row, std::ostream* os) { *os << row.name; }

class CfgconvProgram : public testsupport::ScratchTest {
protected:
    int runProgram(const std::string& input, std::string* out)
    {
        std::string command = "cd '" + dir + "' && printf '" + input + "' | LC_ALL=C '" +
                              CFGCONV_BINARY + "'";
        return testsupport::RunCommand(command, out);
    }
};

class CfgconvProgramKeys : public CfgconvProgram, public ::testing::WithParamInterface<Answer> {};

TEST_P(CfgconvProgramKeys, AnswersByThePipedKey)
{
    const Answer& row = GetParam();
    std::string image33 = cfgtest::Make33Image(31);
    std::string before = cfgtest::Scrambled(image33);
    write("robot.cfg", before);

    std::string out;
    EXPECT_EQ(runProgram(row.input, &out), 0);

    EXPECT_EQ(out, cfgtext::kPrompt);
    if (row.converts) {
        EXPECT_EQ(cfgtest::Scrambled(read("robot.cfg")), cfgtest::Expected34(image33));
    } else {
        EXPECT_EQ(read("robot.cfg"), before);
    }
    EXPECT_EQ(testsupport::ListDir(dir), std::vector<std::string>{"robot.cfg"});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CfgconvProgramKeys,
    ::testing::Values(Answer{"LowerY", "y\\n", true}, Answer{"UpperY", "Y", true},
                      Answer{"CyrillicUtf8", "\\320\\235", true},     // Н
                      Answer{"CyrillicCp866", "\\255", true},         // н
                      Answer{"OtherKeysFirst", "xq 7y", true}, Answer{"LowerN", "n", false},
                      Answer{"CyrillicN", "\\321\\202", false},       // т
                      Answer{"NoInput", "", false}, Answer{"OtherKeysOnly", "abc\\n", false}),
    [](const ::testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

TEST_F(CfgconvProgram, ReportsAMissingFileAndEndsWithZero)
{
    std::string out;
    EXPECT_EQ(runProgram("y", &out), 0);
    EXPECT_EQ(out, cfgtext::kPrompt + cfgtext::kNotFound);
    EXPECT_TRUE(testsupport::ListDir(dir).empty());
}

// A console pipe whose reader has gone does not end the program by a signal:
// it still converts and ends with exit code 0.
TEST_F(CfgconvProgram, ConsoleReaderGoneStillConverts)
{
    std::string image33 = cfgtest::Make33Image(7);
    write("robot.cfg", cfgtest::Scrambled(image33));
    std::string out;
    testsupport::RunCommand("cd '" + dir + "' && { sleep 0.2; printf y | '" + CFGCONV_BINARY +
                                "'; echo $? > rc; } | true",
                            &out);
    EXPECT_EQ(read("rc"), "0\n");
    EXPECT_EQ(cfgtest::Scrambled(read("robot.cfg")), cfgtest::Expected34(image33));
}

}  // namespace
