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

// The help text, as `cfgconv --help` prints it.
const std::string kHelp =
    "Usage: cfgconv [-h | --help]\n"
    "\n"
    "Converts robot.cfg, the host robot's binary configuration in the current\n"
    "directory, from the 7020-byte record layout (host 3.3X) to the 7025-byte\n"
    "layout (host 3.4X).\n"
    "\n"
    "It asks first (Y/N) and waits for the Y or the N key: only Y converts; N or\n"
    "the end of the input leaves everything as it is. The new configuration is\n"
    "written to a temporary file, forced to disk and only then put in the place\n"
    "of robot.cfg; on any failure the old robot.cfg is kept intact and a message\n"
    "says so. The exit code is 0 (a run-time fault gives its fault number).\n"
    "\n"
    "  -h, --help  as the first argument: print this text and exit with 0;\n"
    "              nothing is asked or touched. Other arguments are ignored.\n";

// --help or -h first: the text on standard output (nothing on standard
// error), exit 0, no question, no key read (the piped "y" is still there for
// the next reader), robot.cfg untouched. Further arguments change nothing.
TEST_F(CfgconvProgram, HelpPrintsTheTextAndTouchesNothing)
{
    std::string before = cfgtest::Scrambled(cfgtest::Make33Image(5));
    write("robot.cfg", before);
    for (const char* args : {"--help", "-h", "--help extra words", "-h -h"}) {
        std::string out;
        int code = testsupport::RunCommand("cd '" + dir + "' && printf y | { LC_ALL=C timeout 10 '" +
                                               CFGCONV_BINARY + "' " + args + " 2>stderr.txt; echo \"rc=$?\"; cat; }",
                                           &out);
        EXPECT_EQ(code, 0) << args;
        EXPECT_EQ(out, kHelp + "rc=0\ny") << args;
        EXPECT_EQ(read("stderr.txt"), "") << args;
        EXPECT_EQ(read("robot.cfg"), before) << args;
        EXPECT_EQ(testsupport::ListDir(dir), (std::vector<std::string>{"robot.cfg", "stderr.txt"})) << args;
    }
    // Without robot.cfg and without any input: the same.
    std::remove(at("robot.cfg").c_str());
    std::string out;
    EXPECT_EQ(testsupport::RunCommand("cd '" + dir + "' && LC_ALL=C '" + CFGCONV_BINARY + "' -h </dev/null", &out), 0);
    EXPECT_EQ(out, kHelp);
    EXPECT_EQ(testsupport::ListDir(dir), std::vector<std::string>{"stderr.txt"});
}

// Any other argument, or the help words not first, is ignored as before: the
// question is asked and the piped key answers it.
TEST_F(CfgconvProgram, OtherArgumentsAreIgnored)
{
    std::string image33 = cfgtest::Make33Image(9);
    std::string before = cfgtest::Scrambled(image33);
    write("robot.cfg", before);
    for (const char* args : {"x --help", "robot.cfg -h", "--HELP", "-help", "-H", "--help=yes", "help", "'' --help"}) {
        std::string out;
        int code = testsupport::RunCommand("cd '" + dir + "' && printf n | LC_ALL=C '" + CFGCONV_BINARY + "' " + args,
                                           &out);
        EXPECT_EQ(code, 0) << args;
        EXPECT_EQ(out, cfgtext::kPrompt) << args;
        EXPECT_EQ(read("robot.cfg"), before) << args;
    }
    std::string out;
    EXPECT_EQ(testsupport::RunCommand("cd '" + dir + "' && printf y | LC_ALL=C '" + CFGCONV_BINARY + "' -x --help", &out),
              0);
    EXPECT_EQ(out, cfgtext::kPrompt);
    EXPECT_EQ(cfgtest::Scrambled(read("robot.cfg")), cfgtest::Expected34(image33));
    EXPECT_EQ(testsupport::ListDir(dir), std::vector<std::string>{"robot.cfg"});
}

// A robot.cfg that is a FIFO is refused as a file that cannot be opened
// (DOS error 5) at once: nothing waits for a writer, nothing is read from it,
// and it stays a FIFO. `timeout` ends a program that would hang (exit 124).
TEST_F(CfgconvProgram, FifoRobotCfgIsRefusedWithoutHanging)
{
    ASSERT_EQ(mkfifo(at("robot.cfg").c_str(), 0644), 0);
    std::string out;
    auto start = std::chrono::steady_clock::now();
    int code = testsupport::RunCommand("cd '" + dir + "' && printf y | LC_ALL=C timeout 10 '" +
                                           CFGCONV_BINARY + "'",
                                       &out);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, 0);
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(out, cfgtext::kPrompt + cfgtext::kAccessDenied);
    struct stat st;
    ASSERT_EQ(lstat(at("robot.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(testsupport::ListDir(dir), std::vector<std::string>{"robot.cfg"});

    // The same through a symbolic link to the FIFO.
    ASSERT_EQ(rename(at("robot.cfg").c_str(), at("robot.fifo").c_str()), 0);
    ASSERT_EQ(symlink("robot.fifo", at("robot.cfg").c_str()), 0);
    code = testsupport::RunCommand("cd '" + dir + "' && printf y | LC_ALL=C timeout 10 '" + CFGCONV_BINARY + "'",
                                   &out);
    EXPECT_EQ(code, 0);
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
