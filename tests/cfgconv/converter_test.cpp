#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "cfgconv/converter.h"
#include "platform/io_status.h"
#include "tests/cfgconv/cfg_images.h"
#include "tests/cfgconv/cfg_texts.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ListDir;

// Runs the converter in the scratch directory, which is made the current one.
class CfgconvRun : public testsupport::ScratchTest {
protected:
    // RunConverter takes no path, so the scratch directory has to be the current one for it to
    // find the test's robot.cfg.
    void SetUp() override
    {
        ScratchTest::SetUp();
        ASSERT_NE(getcwd(oldDir_, sizeof oldDir_), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        // Leaves the scratch directory before the base class tears down.
        EXPECT_EQ(chdir(oldDir_), 0);
        ScratchTest::TearDown();
    }

    // Replaces any keys left from an earlier run. The console text is not cleared, so a test that
    // runs twice clears it itself.
    int run(std::vector<int> keys)
    {
        fake.keys.assign(keys.begin(), keys.end());
        return cfgconv::RunConverter();
    }

    mode_t modeOf(const std::string& relative)
    {
        struct stat st;
        // A missing file gives 0, which differs from each mode these tests expect.
        if (stat(at(relative).c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

private:
    char oldDir_[PATH_MAX] = {};
};

const int kY = cfgconv::kScanYes;
const int kN = cfgconv::kScanNo;

TEST_F(CfgconvRun, ConvertsTheFileInPlaceKeepingNameAndMode)
{
    std::string image33 = cfgtest::Make33Image(11);
    write("robot.cfg", cfgtest::Scrambled(image33));
    ASSERT_EQ(chmod(at("robot.cfg").c_str(), 0640), 0);

    EXPECT_EQ(run({kY}), 0);

    std::string stored = read("robot.cfg");
    ASSERT_EQ(stored.size(), 7025u);
    EXPECT_EQ(static_cast<uint8_t>(stored[0]), 0x54);
    // The scrambling is its own inverse, so applying it to the stored file gives the plain image
    // to compare.
    EXPECT_EQ(cfgtest::Scrambled(stored), cfgtest::Expected34(image33));
    EXPECT_EQ(fake.console, cfgtext::kPrompt);  // nothing more on success
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"robot.cfg"});
    EXPECT_EQ(modeOf("robot.cfg"), 0640u);

    // A second run finds the new size and leaves the file alone.
    fake.console.clear();
    EXPECT_EQ(run({kY}), 0);
    EXPECT_EQ(read("robot.cfg"), stored);
    // The file now has 7025 bytes instead of the 7020 of a 3.3X image, so the size check refuses
    // it.
    EXPECT_EQ(fake.console, cfgtext::kPrompt + cfgtext::kBadSize);
}

TEST_F(CfgconvRun, IgnoresOtherKeysUntilTheAnswer)
{
    std::string image33 = cfgtest::Make33Image(12);
    write("robot.cfg", cfgtest::Scrambled(image33));
    // A, release of A, Q, release of Y, then Y; the N behind it is never read.
    EXPECT_EQ(run({0x1E, 0x9E, 0x10, 0x95, kY, kN}), 0);
    EXPECT_EQ(cfgtest::Scrambled(read("robot.cfg")), cfgtest::Expected34(image33));
    // Six keys went in and one remains: reading stopped at Y.
    EXPECT_EQ(fake.keys.size(), 1u);
}

TEST_F(CfgconvRun, KeepsTheCaseOfAnExistingName)
{
    std::string image33 = cfgtest::Make33Image(13);
    write("ROBOT.CFG", cfgtest::Scrambled(image33));
    EXPECT_EQ(run({kY}), 0);
    // A single entry in upper case shows that the result replaced the file found and was not
    // written beside it as robot.cfg.
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"ROBOT.CFG"});
    EXPECT_EQ(cfgtest::Scrambled(read("ROBOT.CFG")), cfgtest::Expected34(image33));
}

TEST_F(CfgconvRun, LeavesAnExistingTemporaryNameAlone)
{
    std::string image33 = cfgtest::Make33Image(14);
    write("robot.cfg", cfgtest::Scrambled(image33));
    write("robot.$$$", "someone else's");
    EXPECT_EQ(run({kY}), 0);
    EXPECT_EQ(cfgtest::Scrambled(read("robot.cfg")), cfgtest::Expected34(image33));
    EXPECT_EQ(read("robot.$$$"), "someone else's");
    // The temporary file made under some other name must be gone as well.
    EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"robot.$$$", "robot.cfg"}));
}

// The outcomes that leave robot.cfg as it was (or absent), each with what the
// console shows after the question.
struct Untouched {
    const char* name;
    std::vector<int> keys;
    int fileSize;        // -1: no robot.cfg
    int setup;           // see Prepare
    std::string after;   // console after the question
    bool opens;          // whether robot.cfg is opened at all
    int exitCode;        // 1: it could not convert
    const char* note;    // in the line on standard error; "": none
};

// What the test arranges besides the size: nothing, mode 0444, a directory in the file's place, or
// a first open that fails.
enum { kPlain, kReadOnly, kDirectory, kDriveFails };

// GoogleTest finds this by the argument's type and prints the row's name in failures instead of
// its raw bytes.
void PrintTo(const Untouched& row, std::ostream* os) { *os << row.name; }

class CfgconvUntouched : public CfgconvRun, public ::testing::WithParamInterface<Untouched> {};

TEST_P(CfgconvUntouched, LeavesTheFileAsItWas)
{
    const Untouched& row = GetParam();
    std::string before;
    if (row.setup == kDirectory) {
        testsupport::MakeDirs(at("robot.cfg"));
    } else if (row.fileSize >= 0) {
        before = cfgtest::Scrambled(std::string(row.fileSize, '\x21'));
        write("robot.cfg", before);
    }
    if (row.setup == kReadOnly) {
        ASSERT_EQ(chmod(at("robot.cfg").c_str(), 0444), 0);
    }
    if (row.setup == kDriveFails) fake.failNth(dos::Op::Open, 1, dos::kDriveNotReady);
    std::vector<std::string> listing = ListDir(dir);

    EXPECT_EQ(run(row.keys), row.exitCode);

    EXPECT_EQ(fake.console, cfgtext::kPrompt + row.after);
    if (*row.note) {
        EXPECT_EQ(fake.errors.rfind("cfgconv: ", 0), 0u) << fake.errors;
        EXPECT_NE(fake.errors.find(row.note), std::string::npos) << fake.errors;
        EXPECT_EQ(std::count(fake.errors.begin(), fake.errors.end(), '\n'), 1) << fake.errors;
    } else {
        EXPECT_EQ(fake.errors, "");
    }
    EXPECT_EQ(ListDir(dir), listing);
    if (row.fileSize >= 0 && row.setup != kDirectory) {
        EXPECT_EQ(read("robot.cfg"), before);
    }
    EXPECT_EQ(fake.count(dos::Op::Open) > 0, row.opens);
    EXPECT_EQ(fake.count(dos::Op::Write), 0);
    EXPECT_TRUE(fake.keys.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CfgconvUntouched,
    ::testing::Values(
        // The operator said no: 0, and nothing said.
        Untouched{"AnswerN", {kN}, 7020, kPlain, "", false, 0, ""},
        Untouched{"OtherKeysThenN", {0x1E, 0x10, 0x9E, kN}, 7020, kPlain, "", false, 0, ""},
        // No answer (the input ended): nothing done, and a script is told.
        Untouched{"EndOfInput", {}, 7020, kPlain, "", false, 1, "no answer: the input ended"},
        Untouched{"OtherKeysThenEnd", {0x1E, 0x2C}, 7020, kPlain, "", false, 1, "no answer: the input ended"},
        // It could not: 1, and why in English.
        Untouched{"ReadOnly", {kY}, 7020, kReadOnly, cfgtext::kAccessDenied, true, 1, "robot.cfg: access denied"},
        Untouched{"Missing", {kY}, -1, kPlain, cfgtext::kNotFound, true, 1, "robot.cfg: file not found"},
        Untouched{"Directory", {kY}, -1, kDirectory, cfgtext::kAccessDenied, true, 1, "robot.cfg: access denied"},
        Untouched{"OtherOpenError", {kY}, 7020, kDriveFails, cfgtext::kOpenFailed, true, 1, "cannot open"},
        Untouched{"Empty", {kY}, 0, kPlain, cfgtext::kBadSize, true, 1, "has 0 bytes, neither the 7020"},
        Untouched{"OneShort", {kY}, 7019, kPlain, cfgtext::kBadSize, true, 1, "has 7019 bytes"},
        Untouched{"OneLong", {kY}, 7021, kPlain, cfgtext::kBadSize, true, 1, "has 7021 bytes"},
        // Converted before: what was asked for is there.
        Untouched{"AlreadyConverted", {kY}, 7025, kPlain, cfgtext::kBadSize, true, 0, "7025-byte layout already"},
        Untouched{"MuchLarger", {kY}, 200000, kPlain, cfgtext::kBadSize, true, 1, "has 200000 bytes"}),
    [](const ::testing::TestParamInfo<Untouched>& info) { return std::string(info.param.name); });

// A failure while the new content is put in place: robot.cfg stays byte for
// byte as it was, no temporary file is left, and the operator is told.
struct WriteFailure {
    const char* name;
    dos::Op op;
    // Which call of op fails, counted from 1; with onwards set, the calls after it fail too.
    long n;
    bool onwards;
    int error;
};

void PrintTo(const WriteFailure& row, std::ostream* os) { *os << row.name; }

class CfgconvWriteFailure : public CfgconvRun, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(CfgconvWriteFailure, LeavesTheOldFileAndNoTemporary)
{
    const WriteFailure& row = GetParam();
    std::string before = cfgtest::Scrambled(cfgtest::Make33Image(21));
    write("robot.cfg", before);
    ASSERT_EQ(chmod(at("robot.cfg").c_str(), 0600), 0);
    if (row.onwards) {
        fake.failFrom(row.op, row.n, row.error);
    } else {
        fake.failNth(row.op, row.n, row.error);
    }

    EXPECT_EQ(run({kY}), 1);

    EXPECT_EQ(read("robot.cfg"), before);
    EXPECT_EQ(modeOf("robot.cfg"), 0600u);
    EXPECT_EQ(fake.errors.rfind("cfgconv: cannot ", 0), 0u) << fake.errors;
    EXPECT_NE(fake.errors.find("; robot.cfg is unchanged\n"), std::string::npos) << fake.errors;
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"robot.cfg"});
    EXPECT_EQ(fake.console, cfgtext::kPrompt + cfgtext::kNotChanged);
    EXPECT_EQ(dos::PendingIoStatus(), 0);
}

// Rows with onwards false fail a single call, so a retry that succeeded would break the expected
// message: the converter has to give up at once. In NoFreeName every CreateNew reports an existing
// file, so the search for a free name must end by itself.
INSTANTIATE_TEST_SUITE_P(
    Rows, CfgconvWriteFailure,
    ::testing::Values(
        // The new content is a single write of 7025 bytes.
        WriteFailure{"Write", dos::Op::Write, 1, false, dos::kDiskWrite},
        WriteFailure{"DiskFull", dos::Op::Write, 1, true, dos::kDiskWrite},
        WriteFailure{"Sync", dos::Op::Flush, 1, false, dos::kDiskWrite},
        // Close 1 is robot.cfg after reading, close 2 the temporary file.
        WriteFailure{"Close", dos::Op::Close, 2, false, dos::kDiskWrite},
        WriteFailure{"Rename", dos::Op::RenameOver, 1, false, dos::kAccessDenied},
        WriteFailure{"CreateRefused", dos::Op::CreateNew, 1, false, dos::kAccessDenied},
        WriteFailure{"NoFreeName", dos::Op::CreateNew, 1, true, dos::kFileExists}),
    [](const ::testing::TestParamInfo<WriteFailure>& info) { return std::string(info.param.name); });

TEST_F(CfgconvRun, ClosesBothFilesAndWritesOnce)
{
    // What the failure rows above rely on: one write, one sync, two closes.
    write("robot.cfg", cfgtest::Scrambled(cfgtest::Make33Image(22)));
    EXPECT_EQ(run({kY}), 0);
    EXPECT_EQ(fake.count(dos::Op::Write), 1);
    EXPECT_EQ(fake.count(dos::Op::Flush), 1);
    // One more close ahead of the temporary file's would make the Close row, which fails the
    // second, hit another file.
    EXPECT_EQ(fake.count(dos::Op::Close), 2);
    EXPECT_EQ(fake.count(dos::Op::RenameOver), 1);
}

}  // namespace
