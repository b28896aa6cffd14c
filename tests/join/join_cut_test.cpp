// vorlane-join on a file system that loses power: the sections in an area on
// the ordinary disk, the output directory on the tests' FUSE mount, which
// after a cut holds only what was forced to the disk (strict: a name only
// after its directory's sync; mild: after its file's sync too). A file the
// join said it wrote (exit 0) is there whole after the cut; a join killed at
// any moment and then cut leaves the file whole or not at all, and the next
// join leaves the files whole and nothing of its own beside them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <set>

#include "join/part_files.h"
#include "tests/join/join_fixture.h"
#include "tests/system/fuse_mount.h"


using fusecut::CutMode;
using fusecut::FuseMount;
using testsupport::ListDir;
using testsupport::MakeDirs;
using testsupport::ReadHostFile;
using testsupport::RunCommand;
using testsupport::ShellQuoted;

namespace {

class JoinCut : public testsupport::ScratchTest, public testing::WithParamInterface<CutMode> {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        if (std::string why = FuseMount::unavailable(); !why.empty()) GTEST_SKIP() << why;
        ::umask(022);
        files = {{"big.bin", testsupport::RandomBytes(2500000, 9)},  // 139 sections of 400 lines
                 {"small.bin", testsupport::RandomBytes(30000, 10)}};  // 2 sections
        requesttest::MakeHostTree(at("HOST/"), {{"big.bin", files["big.bin"]}, {"small.bin", files["small.bin"]}});
        ASSERT_EQ(jointest::SendFile(at("HOST/"), "big.bin", 400, "N", at("area/")), 254);
        ASSERT_EQ(jointest::SendFile(at("HOST/"), "small.bin", 400, "N", at("area/")), 254);
    }

    // A fresh, empty output directory in the backing directory (on the disk
    // as the mount begins), with `there` as big.bin when it is not empty.
    void freshOut(FuseMount& fs, const std::string& there = "")
    {
        ASSERT_EQ(RunCommand("rm -rf " + ShellQuoted(fs.backingDir()) + "/*"), 0);
        MakeDirs(fs.backingDir() + "/out");
        if (!there.empty()) testsupport::WriteHostFile(fs.backingDir() + "/out/big.bin", there);
    }

    std::vector<std::string> argsInto(const std::string& root) { return {"-o", root + "/out", at("area")}; }

    // The names of the files the area's sections make, sorted.
    std::vector<std::string> names() const { return {"big.bin", "small.bin"}; }

    std::map<std::string, std::string> files;  // the files sent, by name
};

// Said written (exit 0), then the cut: the files are there whole, alone.
TEST_P(JoinCut, WrittenWithExitZeroIsThereWholeAfterACut)
{
    struct Row {
        const char* name;
        const char* there;  // big.bin in the output directory before, "" for none
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"new files", "", {}},
        {"another file of that name replaced (-f)", "an older file of that name", {"-f"}},
    };
    FuseMount fs(dir);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshOut(fs, row.there);
        if (std::string why = fs.mount({GetParam()}); !why.empty()) GTEST_SKIP() << why;
        std::vector<std::string> args = row.args;
        const std::vector<std::string> into = argsInto(fs.mountDir());
        args.insert(args.end(), into.begin(), into.end());
        const requesttest::ProgramRun run = jointest::RunJoin(args, dir);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("big.bin: 2500000 bytes from 139 sections"), std::string::npos) << run.out;
        ASSERT_EQ(fs.cut(), "");
        const std::string out = fs.backingDir() + "/out/";
        EXPECT_EQ(ListDir(out), names());
        for (const std::string& name : names()) {
            EXPECT_TRUE(testsupport::HostExists(out + name) && ReadHostFile(out + name) == files[name])
                << name << ": not the file sent";
        }
    }
}

// Killed at many moments of its run (the FUSE daemon holds the n-th
// operation, the join is killed, then the cut): each file is whole or
// absent; the next join, into the backing directory as the cut left it,
// writes the rest (or finds them there) and leaves nothing of its own.
TEST_P(JoinCut, KilledAtAnyMomentThenCut)
{
    FuseMount fs(dir);
    // The operations of a whole run, counted once.
    freshOut(fs);
    if (std::string why = fs.mount({GetParam()}); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(jointest::RunJoin(argsInto(fs.mountDir()), dir).code, 0);
    fs.unmount();
    const long operations = static_cast<long>(testsupport::SplitText(ReadHostFile(fs.logPath()), "\n").size());
    ASSERT_GT(operations, 5);
    // Every operation where there are few (its last ones are the naming and
    // the directory's sync), else 40 spread from the first to the last.
    std::set<long> moments;
    const long count = std::min<long>(operations, 40);
    for (long i = 0; i < count; ++i) moments.insert(1 + (operations - 1) * i / (count - 1));

    for (const long moment : moments) {
        SCOPED_TRACE("held from operation " + std::to_string(moment) + " of " + std::to_string(operations));
        freshOut(fs);
        fusecut::MountOptions options;
        options.mode = GetParam();
        options.holdFrom = moment;
        ASSERT_EQ(fs.mount(options), "");
        std::vector<std::string> args = argsInto(fs.mountDir());
        args.insert(args.begin(), JOIN_BINARY);
        const fusecut::HeldRun run = fusecut::KillAtTheHoldAndCut(fs, args);
        ASSERT_EQ(run.cutError, "");
        const bool saidWritten = run.endedByItself && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;

        // Each file whole or absent; beside them at most the join's
        // temporary file (mild: its name came to the disk with its bytes'
        // sync).
        const std::string out = fs.backingDir() + "/out/";
        for (const std::string& name : ListDir(out)) {
            long partPid = 0;
            if (files.count(name)) {
                EXPECT_TRUE(ReadHostFile(out + name) == files[name]) << name << ": a part of the file under its name";
                continue;
            }
            EXPECT_TRUE(join::IsPartName(name, partPid) && partPid == run.pid) << name << " left";
            // A later join removes a temporary file only once nothing was
            // written into it for ten minutes (part_files.h): its clock is
            // set back here instead of waiting.
            const time_t past = std::time(nullptr) - 3600;
            const struct timespec times[2] = {{past, 0}, {past, 0}};
            EXPECT_EQ(::utimensat(AT_FDCWD, (out + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
        }
        if (saidWritten) {
            EXPECT_EQ(ListDir(out), names()) << "said written, not there after the cut";
        }

        const requesttest::ProgramRun next = jointest::RunJoin(argsInto(fs.backingDir()), dir);
        EXPECT_EQ(next.code, 0) << next.err;
        EXPECT_EQ(ListDir(out), names());
        for (const std::string& name : names()) {
            EXPECT_TRUE(testsupport::HostExists(out + name) && ReadHostFile(out + name) == files[name])
                << name << ": not the file sent";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, JoinCut, testing::Values(CutMode::Strict, CutMode::Mild),
                         [](const testing::TestParamInfo<CutMode>& info) {
                             return std::string(fusecut::ModeName(info.param));
                         });

}  // namespace
