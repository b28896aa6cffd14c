// The built program, run in a scratch directory with its answer piped in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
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
    int exitCode;       // 1: the input ended with no answer
};

void PrintTo(const Answer& row, std::ostream* os) { *os << row.name; }

class CfgconvProgram : public testsupport::ScratchTest {
protected:
    // The console on `out`; standard error in `err` (when given).
    int runProgram(const std::string& input, std::string* out, std::string* err = nullptr)
    {
        // Beside the scratch directory (which must hold robot.cfg only), under
        // its own unique name: tests run side by side.
        const std::string errPath = dir.substr(0, dir.size() - 1) + ".err";
        std::string command = "(cd '" + dir + "' && printf '" + input + "' | LC_ALL=C '" + CFGCONV_BINARY + "' 2>'" +
                              errPath + "')";
        int code = testsupport::RunCommand(command, out);
        if (err) *err = testsupport::ReadHostFile(errPath);
        std::remove(errPath.c_str());
        return code;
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
    std::string err;
    EXPECT_EQ(runProgram(row.input, &out, &err), row.exitCode) << err;
    EXPECT_EQ(err, row.exitCode == 0 ? "" : "cfgconv: no answer: the input ended before a Y or an N; robot.cfg not changed\n");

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
    ::testing::Values(Answer{"LowerY", "y\\n", true, 0}, Answer{"UpperY", "Y", true, 0},
                      Answer{"CyrillicUtf8", "\\320\\235", true, 0},     // Н
                      Answer{"CyrillicCp866", "\\255", true, 0},         // н
                      Answer{"OtherKeysFirst", "xq 7y", true, 0}, Answer{"LowerN", "n", false, 0},
                      Answer{"CyrillicN", "\\321\\202", false, 0},       // т
                      Answer{"NoInput", "", false, 1}, Answer{"OtherKeysOnly", "abc\\n", false, 1}),
    [](const ::testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

// A script learns what came of it: 1 and one line on standard error when it
// could not convert, beside the console's own text.
TEST_F(CfgconvProgram, ReportsAMissingFileAndEndsWithOne)
{
    std::string out, err;
    EXPECT_EQ(runProgram("y", &out, &err), 1);
    EXPECT_EQ(out, cfgtext::kPrompt + cfgtext::kNotFound);
    EXPECT_EQ(err, "cfgconv: cannot open " + dir + "robot.cfg: file not found (DOS error 2); nothing changed\n");
    EXPECT_TRUE(testsupport::ListDir(dir).empty());
    // No: 0, nothing said.
    EXPECT_EQ(runProgram("n", &out, &err), 0);
    EXPECT_EQ(err, "");
}

// The options of a person, alone: the text on standard output, exit 0. Any
// other argument, the options among others included: the usage line on
// standard error, exit 2. Either way nothing is asked, no key is read (the
// piped "y" is still there for the next reader) and robot.cfg is untouched.
struct Option {
    const char* name;
    const char* args;
    int code;
    const char* out;  // the first line on standard output; "" for none
};

void PrintTo(const Option& row, std::ostream* os) { *os << row.name; }

class CfgconvOptions : public CfgconvProgram, public ::testing::WithParamInterface<Option> {};

TEST_P(CfgconvOptions, AnswerWithoutAsking)
{
    const Option& row = GetParam();
    std::string before = cfgtest::Scrambled(cfgtest::Make33Image(5));
    write("robot.cfg", before);
    std::string out;
    int code = testsupport::RunCommand("cd '" + dir + "' && printf y | { LC_ALL=C timeout 10 '" + CFGCONV_BINARY +
                                           "' " + row.args + " 2>stderr.txt; echo \"rc=$?\"; cat; }",
                                       &out);
    EXPECT_EQ(code, 0);
    const std::string tail = "rc=" + std::to_string(row.code) + "\ny";
    ASSERT_GE(out.size(), tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    const std::string text = out.substr(0, out.size() - tail.size());
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), std::string(row.out) + (*row.out ? "\n" : ""));
    EXPECT_EQ(read("stderr.txt"), row.code == 2 ? "usage: cfgconv [-h | --help | --version]\n" : "");
    EXPECT_EQ(read("robot.cfg"), before);
    EXPECT_EQ(testsupport::ListDir(dir), (std::vector<std::string>{"robot.cfg", "stderr.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CfgconvOptions,
    ::testing::Values(Option{"Help", "--help", 0, "Usage: cfgconv"}, Option{"ShortHelp", "-h", 0, "Usage: cfgconv"},
                      Option{"Version", "--version", 0, "cfgconv " VORLANE_VERSION},
                      Option{"StrayWord", "y", 2, ""}, Option{"ShortVersion", "-V", 2, ""},
                      Option{"HelpAndMore", "--help x", 2, ""}, Option{"SecondWordHelp", "x --help", 2, ""},
                      Option{"OtherCase", "--HELP", 2, ""}, Option{"EmptyWord", "''", 2, ""}),
    [](const ::testing::TestParamInfo<Option>& info) { return std::string(info.param.name); });

TEST_F(CfgconvProgram, HelpIsTheSameForBothSpellingsAndNeedsNoRobotCfg)
{
    std::string longForm;
    std::string shortForm;
    EXPECT_EQ(testsupport::RunCommand("cd '" + dir + "' && '" + CFGCONV_BINARY + "' --help </dev/null", &longForm), 0);
    EXPECT_EQ(testsupport::RunCommand("cd '" + dir + "' && '" + CFGCONV_BINARY + "' -h </dev/null", &shortForm), 0);
    EXPECT_EQ(longForm, shortForm);
    EXPECT_NE(longForm.find("--version"), std::string::npos);
    EXPECT_TRUE(testsupport::ListDir(dir).empty());
}

// A robot.cfg that is a FIFO is refused as a file that cannot be opened
// (DOS error 5) at once: nothing waits for a writer, nothing is read from it,
// and it stays a FIFO. `timeout` ends a program that would hang (exit 124).
TEST_F(CfgconvProgram, FifoRobotCfgIsRefusedWithoutHanging)
{
    ASSERT_EQ(mkfifo(at("robot.cfg").c_str(), 0644), 0);
    std::string out;
    auto start = std::chrono::steady_clock::now();
    int code = testsupport::RunCommand("(cd '" + dir + "' && printf y | LC_ALL=C timeout 10 '" +
                                           CFGCONV_BINARY + "' 2>/dev/null)",
                                       &out);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, 1);
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(out, cfgtext::kPrompt + cfgtext::kAccessDenied);
    struct stat st;
    ASSERT_EQ(lstat(at("robot.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(testsupport::ListDir(dir), std::vector<std::string>{"robot.cfg"});

    // The same through a symbolic link to the FIFO.
    ASSERT_EQ(rename(at("robot.cfg").c_str(), at("robot.fifo").c_str()), 0);
    ASSERT_EQ(symlink("robot.fifo", at("robot.cfg").c_str()), 0);
    code = testsupport::RunCommand("(cd '" + dir + "' && printf y | LC_ALL=C timeout 10 '" + CFGCONV_BINARY +
                                       "' 2>/dev/null)",
                                   &out);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, cfgtext::kPrompt + cfgtext::kAccessDenied);
    EXPECT_EQ(testsupport::ListDir(dir), (std::vector<std::string>{"robot.cfg", "robot.fifo"}));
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
