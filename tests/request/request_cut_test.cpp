// vorlane-request on a file system that loses power: the host tree and the
// netmail directory on the tests' FUSE mount, which after a cut holds only
// what was forced to the disk (strict: a name only after its directory's
// sync; mild: after its file's sync too). A request that was answered with
// exit 0 is never answered again after the cut, and its sections are there;
// one killed at any moment and then cut is answered by the retry, whole,
// and only once more.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>


#include "tests/request/request_fixture.h"
#include "tests/system/fuse_mount.h"


using namespace requesttest;
using fusecut::CutMode;
using fusecut::FuseMount;
using testsupport::ListDir;
using testsupport::MakeDirs;
using testsupport::RandomBytes;
using testsupport::ReadHostFile;
using testsupport::RunCommand;
using testsupport::ShellQuoted;

namespace {

class RequestCut : public testsupport::ScratchTest, public testing::WithParamInterface<CutMode> {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        if (std::string why = FuseMount::unavailable(); !why.empty()) GTEST_SKIP() << why;
        bytes = RandomBytes(150000, 5);  // 9 sections of 400 lines
        Request r;
        r.subject = "data.bin";
        write("req.msg", StoredRequest(r));
    }

    // A fresh host tree and netmail directory in the backing directory.
    void freshTree(FuseMount& fs)
    {
        ASSERT_EQ(RunCommand("rm -rf " + ShellQuoted(fs.backingDir()) + "/*"), 0);
        MakeHostTree(fs.backingDir() + "/HOST/", {{"data.bin", bytes}});
        MakeDirs(fs.backingDir() + "/out");
    }

    std::vector<std::string> argsIn(const std::string& root)
    {
        return {"--host", root + "/HOST/", "--out", root + "/out/", at("req.msg")};
    }

    // The copies of data.bin in the netmail directory that are whole, as
    // the requester's join counts them; every one decodes to the file.
    size_t wholeCopies(const std::string& outDir)
    {
        ProgramRun j = testsupport::RunProgram(JOIN_BINARY, {"-n", outDir}, "", dir + "join.err");
        size_t whole = 0, at = 0;
        while ((at = j.out.find("data.bin", at)) != std::string::npos) {
            const size_t eol = j.out.find('\n', at);
            whole += j.out.substr(at, eol - at).find(": whole") != std::string::npos;
            at = eol;
        }
        if (whole > 0) {
            const std::string decoded = dir + "decoded/";
            RunCommand("rm -rf " + ShellQuoted(decoded));
            MakeDirs(decoded);
            testsupport::RunProgram(JOIN_BINARY, {"-o", decoded, outDir}, "", dir + "join.err");
            EXPECT_EQ(ReadHostFile(decoded + "data.bin"), bytes) << j.out;
        }
        return whole;
    }

    std::string bytes;
};

TEST_P(RequestCut, AnsweredWithExitZeroStaysAnsweredAfterACut)
{
    FuseMount fs(dir);
    freshTree(fs);
    if (std::string why = fs.mount({GetParam()}); !why.empty()) GTEST_SKIP() << why;
    ProgramRun p = RunRequest(argsIn(fs.mountDir()), dir);
    ASSERT_EQ(p.code, 0) << p.err;
    ASSERT_EQ(fs.cut(), "");
    // The tosser killed the request; it comes back (a re-toss): answered before.
    p = RunRequest(argsIn(fs.backingDir()), dir);
    EXPECT_EQ(p.code, 0) << p.err;
    EXPECT_NE(p.err.find("answered before"), std::string::npos) << p.err;
    EXPECT_EQ(wholeCopies(fs.backingDir() + "/out/"), 1u);
}

// Killed at many moments of its run (the FUSE daemon holds the n-th
// operation, the adapter is killed, then the cut): the retry answers it,
// the file comes back whole, and a second retry sends nothing more.
TEST_P(RequestCut, KilledAtAnyMomentThenCut)
{
    FuseMount fs(dir);
    freshTree(fs);
    // The operations of a whole run, counted once.
    if (std::string why = fs.mount({GetParam()}); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(RunRequest(argsIn(fs.mountDir()), dir).code, 0);
    fs.unmount();
    const long operations = static_cast<long>(testsupport::SplitText(ReadHostFile(fs.logPath()), "\n").size());
    ASSERT_GT(operations, 20);

    for (int step = 1; step <= 9; ++step) {
        const long moment = operations * step / 10;
        SCOPED_TRACE("held from operation " + std::to_string(moment) + " of " + std::to_string(operations));
        freshTree(fs);
        fusecut::MountOptions options;
        options.mode = GetParam();
        options.holdFrom = moment;
        ASSERT_EQ(fs.mount(options), "");
        std::vector<std::string> args = argsIn(fs.mountDir());
        args.insert(args.begin(), REQUEST_BINARY);
        const fusecut::HeldRun run = fusecut::KillAtTheHoldAndCut(fs, args);
        ASSERT_EQ(run.cutError, "");
        const bool saidZero = run.endedByItself && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;

        ProgramRun retry = RunRequest(argsIn(fs.backingDir()), dir);
        EXPECT_EQ(retry.code, 0) << retry.err;
        if (saidZero) {
            EXPECT_NE(retry.err.find("answered before"), std::string::npos) << retry.err;
        }
        const size_t whole = wholeCopies(fs.backingDir() + "/out/");
        EXPECT_GE(whole, 1u);
        if (saidZero) {
            EXPECT_EQ(whole, 1u);
        }
        const size_t messages = MessageFiles(fs.backingDir() + "/out/").size();
        retry = RunRequest(argsIn(fs.backingDir()), dir);
        EXPECT_EQ(retry.code, 0) << retry.err;
        EXPECT_NE(retry.err.find("answered before"), std::string::npos) << retry.err;
        EXPECT_EQ(MessageFiles(fs.backingDir() + "/out/").size(), messages);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RequestCut, testing::Values(CutMode::Strict, CutMode::Mild),
                         [](const testing::TestParamInfo<CutMode>& info) {
                             return std::string(fusecut::ModeName(info.param));
                         });

}  // namespace
