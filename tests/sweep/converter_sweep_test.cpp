// The fault sweep of the converter: every file operation of a clean
// conversion made to fail in turn, and a full disk from every write on. After
// each run robot.cfg is byte for byte what it was, or exactly the converted
// file; nothing else is left in the directory; the exit code is 0; and an
// unchanged file is always told on the console.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "cfgconv/converter.h"
#include "platform/io_status.h"
#include "tests/support/test_support.h"
#include "tests/sweep/sweep_support.h"

namespace {

using sweep::OpRecord;
using sweep::RecordingPlatform;

// What one run left behind, copied out before its platform and its directory go, so that check can
// compare it with the clean run.
struct ConverterOutcome {
    int exit = -1;
    std::string config;
    std::vector<std::string> listing;
    std::string console;
    int leakedDescriptors = 0;
    std::vector<OpRecord> ops;
    long totalOps = 0;
};

class SweepConverter : public ::testing::Test {
protected:
    // The source bytes come from a fixed seed, so each run converts the same file. The starting
    // directory is kept because runOnce changes into the run's own.
    void SetUp() override
    {
        char templ[] = "/tmp/vorlane-sweep-XXXXXX";
        char* made = mkdtemp(templ);
        ASSERT_NE(made, nullptr);
        root_ = std::string(made) + "/";
        ASSERT_NE(getcwd(oldDir_, sizeof oldDir_), nullptr);
        // Any 7020 bytes are a 3.3X file to the converter.
        original_ = sweep::RandomBytes(7020, 3033);
    }

    // Goes back to the starting directory before the tree is removed. The platform is reset here
    // too, since the one runOnce installs is a local of it and must not stay in use if a run is
    // left by an exception.
    void TearDown() override
    {
        EXPECT_EQ(chdir(oldDir_), 0);
        dos::setSys(nullptr);
        dos::IoResult();
        if (getenv("VORLANE_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(root_);
    }

    // Does one conversion in a directory and with a platform of its own, so operation counts begin
    // anew and no earlier run shows in the listing. The failures are armed before the platform is
    // installed, and the result files are read after it is taken out, so the checking itself can't
    // hit an armed failure.
    template <typename Arm>
    ConverterOutcome runOnce(const std::string& name, Arm arm)
    {
        ConverterOutcome o;
        std::string here = root_ + name + "/";
        std::filesystem::create_directories(here);
        testsupport::WriteHostFile(here + "robot.cfg", original_);
        EXPECT_EQ(chdir(here.c_str()), 0);

        RecordingPlatform platform;
        platform.keys = {cfgconv::kScanYes};
        arm(platform);
        dos::setSys(&platform);
        dos::IoResult();
        // Counted right around the converter, so the difference holds only descriptors that it
        // left open.
        int before = sweep::OpenDescriptors();
        o.exit = cfgconv::RunConverter();
        o.leakedDescriptors = sweep::OpenDescriptors() - before;
        dos::setSys(nullptr);
        dos::IoResult();
        EXPECT_EQ(chdir(oldDir_), 0);

        o.config = testsupport::ReadHostFile(here + "robot.cfg");
        o.listing = testsupport::ListDir(here);
        o.console = platform.console;
        o.ops = platform.ops;
        o.totalOps = platform.totalOps();
        if (getenv("VORLANE_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(here);
        return o;
    }

    // Must come first in each test: the loops take their operations from clean_, and check needs
    // its file and console text. An ASSERT leaves only this function, so the callers ask
    // HasFatalFailure themselves.
    void cleanRun()
    {
        clean_ = runOnce("clean", [](RecordingPlatform&) {});
        ASSERT_EQ(clean_.exit, 0);
        // Five bytes more than the 7020 of the source, so the old and the converted file can never
        // be equal and check can tell them apart by content.
        ASSERT_EQ(clean_.config.size(), 7025u);
        ASSERT_EQ(static_cast<unsigned char>(clean_.config[0]), 0x54);
        ASSERT_EQ(clean_.listing, std::vector<std::string>{"robot.cfg"});
        // One record for each counted operation, so operation k is ops[k - 1].
        ASSERT_EQ(static_cast<long>(clean_.ops.size()), clean_.totalOps);
        prompt_ = clean_.console;  // the question alone
    }

    // The content of robot.cfg decides what else is expected. Still the old 7020 bytes: exit code
    // 1 and more on the console than the question. The converted 7025 bytes: exit code 0 and the
    // question alone. Anything else fails on its own account.
    void check(const ConverterOutcome& o)
    {
        const bool unchanged = o.config == original_;
        const bool converted = o.config == clean_.config;
        // A script is told which: 0 converted, 1 not.
        EXPECT_EQ(o.exit, converted ? 0 : 1);
        EXPECT_TRUE(unchanged || converted) << "robot.cfg is neither the old nor the converted file ("
                                            << o.config.size() << " bytes)";
        EXPECT_EQ(o.listing, std::vector<std::string>{"robot.cfg"}) << "a file left beside robot.cfg";
        if (unchanged) {
            EXPECT_GT(o.console.size(), prompt_.size()) << "robot.cfg unchanged, and nothing said";
        }
        if (converted) {
            EXPECT_EQ(o.console, prompt_) << "converted, yet a failure was told";
        }
        EXPECT_EQ(o.leakedDescriptors, 0) << "files left open";
    }

    std::string root_;
    std::string original_;
    std::string prompt_;
    ConverterOutcome clean_;
    char oldDir_[PATH_MAX] = {};
};

// k counts from 1, as in failAnyNth.
std::string Describe(long k, const OpRecord& r)
{
    return "op " + std::to_string(k) + ": " + sweep::OpName(r.op) + " " + r.path;
}

// Makes one run for each pair of error table and operation. Up to operation k a run goes as the
// clean one did, so the clean record tells which operation will fail and which error suits it.
TEST_F(SweepConverter, EverySingleFailingOperation)
{
    cleanRun();
    if (HasFatalFailure()) return;
    for (int table = 0; table < sweep::kErrorTables; ++table) {
        for (long k = 1; k <= clean_.totalOps; ++k) {
            const OpRecord& op = clean_.ops[static_cast<size_t>(k - 1)];
            const int error = sweep::PlausibleError(op.op, table);
            SCOPED_TRACE(Describe(k, op) + ", DOS error " + std::to_string(error));
            check(runOnce("k" + std::to_string(k), [&](RecordingPlatform& p) { p.failAnyNth(k, error); }));
        }
    }
}

// Here n counts writes only: for the operations open, write, read, write there are two runs, one
// failing from the first write on and one from the second.
TEST_F(SweepConverter, DiskFullFromEveryWrite)
{
    cleanRun();
    if (HasFatalFailure()) return;
    long n = 0;
    for (const OpRecord& op : clean_.ops) {
        if (op.op != dos::Op::Write) continue;
        ++n;
        SCOPED_TRACE("writes fail from write " + std::to_string(n));
        check(runOnce("w" + std::to_string(n),
                      [&](RecordingPlatform& p) { p.failFrom(dos::Op::Write, n, dos::kDiskWrite); }));
    }
    // Without a write in the record the loop would check nothing and still pass.
    EXPECT_GT(n, 0);
}

}  // namespace
