// Whole runs of the plug-in, from the command tail to the exit code, through
// the fake platform.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ftn/ftn_module.h"
#include "ftn/serial_store.h"
#include "netmail/message_text.h"
#include "plugin/run.h"
#include "plugin/run_lock.h"
#include "plugin/run_state.h"
#include "tests/plugin/run_fixture.h"

namespace {

using runtest::Args;
using runtest::Deliveries;

class PluginRun : public runtest::RunTest {};

const char kLogLine[] = "\xB3" "05/03/2024\xB3" "09:05:07\xB3 Name Surname 2:50/1 DOC.ZIP\r\n";

TEST_F(PluginRun, MissingListGivesErrorOneAndZero)
{
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fake.console, "Error! 1\n");

    testsupport::MakeDirs(at(plug("files.lst")));  // a directory is no list either
    fake.console.clear();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fake.console, "Error! 1\n");
    EXPECT_FALSE(exists(plug("tempfile.$$$")));
}

TEST_F(PluginRun, UnknownRequestWritesTheLookupLinesAnd255)
{
    write(plug("files.lst"), "readme r.txt\r\nlast l.txt\r\n");
    write(plug("vorlane.cfg"), "LOG YES\r\n");
    Args a;
    a.request = "Zzz";
    EXPECT_EQ(run(a), 255);
    EXPECT_EQ(fake.console, "LAST\nZZZ\n");
    EXPECT_FALSE(exists(plug("vorlane.log")));
    EXPECT_FALSE(exists(plug("tempfile.$$$")));
}

TEST_F(PluginRun, FoundRequestIsEncodedAndTheTempFileDeleted)
{
    write(plug("files.lst"), "README README.TXT\r\n");
    write(plug("FILES/README.TXT"), "Some text.\r\n");
    EXPECT_EQ(run(), 254);  // mode X: encoded, nothing handed over
    EXPECT_EQ(fake.console, "README\nREADME\n");
    EXPECT_TRUE(Deliveries().empty());
    EXPECT_FALSE(exists(plug("tempfile.$$$")));
    EXPECT_FALSE(exists(plug("vorlane.log")));  // logging is off by default
    EXPECT_EQ(runState.entry.path, runState.pluginDir + "FILES\\README.TXT");
    EXPECT_EQ(runState.pluginDir, dosAt("ROBOT/PLUGINS/ENCODER/"));
    EXPECT_EQ(runState.hostDir, dosAt("ROBOT/"));
}

TEST_F(PluginRun, ArgumentsAreStoredAndThePacketWriterGetsThem)
{
    standardTree(std::string(100, 'x'));  // three data lines
    write(plug("vorlane.cfg"), "ORIGIN  Our Station \r\nPASW Secret\r\n");
    Args a;
    a.lines = "$1";
    a.mode = "p";
    a.outputDir = "C:\\OUT\\PKT";
    ASSERT_EQ(run(a), 254);
    const plugin::PluginParams& p = runState.params;
    EXPECT_EQ(p.pluginFolder, "ENCODER");
    EXPECT_EQ(p.requestName, "readme");
    EXPECT_EQ(p.sectionLines, 1);
    EXPECT_EQ(p.robotName, "Robot Name");
    EXPECT_EQ(p.requesterName, "Name Surname");
    EXPECT_EQ(p.mode, "P");
    EXPECT_EQ(p.outputDir, "C:\\OUT\\PKT\\");
    EXPECT_EQ(runState.tempPath, runState.pluginDir + "tempfile.$$$");

    ASSERT_EQ(Deliveries().size(), 3u);
    const std::string temp = runState.tempPath.str();
    for (int i = 0; i < 3; ++i) {
        const runtest::Delivery& d = Deliveries()[i];
        EXPECT_EQ(d.writer, 'P');
        std::string subject = "readme [" + std::to_string(i + 1) + "/3]";
        EXPECT_EQ(d.args, (std::vector<std::string>{"2:5020/1", "2:5020/1", "2:50/1", subject, "Name Surname",
                                                    "Robot Name", "Secret", temp, "C:\\OUT\\PKT\\",
                                                    "Our Station"}));
    }
}

// A list and settings saved on Linux, with LF line ends, are read line by line.
TEST_F(PluginRun, ListAndSettingsWithLfLineEnds)
{
    write(plug("files.lst"), "; our files\nother OTHER.TXT\nreadme README.TXT\n");
    write(plug("FILES/README.TXT"), "Some text.\n");
    write(plug("vorlane.cfg"), "ORIGIN Linux Station\nPASW pw\nLOG YES\n");
    Args a;
    a.mode = "P";
    ASSERT_EQ(run(a), 254);
    EXPECT_EQ(fake.console, "README\nREADME\n");
    EXPECT_EQ(runState.entry.path, runState.pluginDir + "FILES\\README.TXT");
    ASSERT_EQ(Deliveries().size(), 1u);
    EXPECT_EQ(Deliveries()[0].args[6], "pw");
    EXPECT_EQ(Deliveries()[0].args[9], "Linux Station");
    EXPECT_TRUE(exists(plug("vorlane.log")));
}

TEST_F(PluginRun, MessageWriterForModeNWithDefaultOrigin)
{
    standardTree();
    Args a;
    a.mode = "n";
    a.outputDir = "C:\\NETMAIL\\";
    ASSERT_EQ(run(a), 254);
    ASSERT_EQ(Deliveries().size(), 1u);
    EXPECT_EQ(Deliveries()[0].writer, 'N');
    EXPECT_EQ(Deliveries()[0].args,
              (std::vector<std::string>{"2:5020/1", "2:5020/1", "2:50/1", "readme [1/1]", "Name Surname",
                                        "Robot Name", "C:\\NETMAIL\\", runState.tempPath.str(),
                                        "Vorlane v1.10 By Quennel."}));
}

TEST_F(PluginRun, FolderComesFromArgumentOneNotFromTheProgramsPlace)
{
    standardTree();
    testsupport::MakeDirs(at("ROBOT/PLUGINS/OTHER/FILES"));
    write("ROBOT/PLUGINS/OTHER/files.lst", "readme other.txt\r\n");
    write("ROBOT/PLUGINS/OTHER/FILES/other.txt", "other");
    write("ROBOT/PLUGINS/OTHER/vorlane.cfg", "LOG YES\r\n");
    Args a;
    a.folder = "OTHER";
    EXPECT_EQ(run(a), 254);
    EXPECT_EQ(runState.pluginDir, dosAt("ROBOT/PLUGINS/OTHER/"));
    EXPECT_TRUE(exists("ROBOT/PLUGINS/OTHER/vorlane.log"));
    EXPECT_FALSE(exists(plug("vorlane.log")));
}

TEST_F(PluginRun, ProgramTwoLevelsBelowTheRootGivesRelativePluginDir)
{
    fake.ownPath = "C:\\ENCODER\\VORLANE.EXE";
    testsupport::MakeDirs(at("PLUGINS/ENCODER/FILES"));
    write("PLUGINS/ENCODER/files.lst", "readme r.txt\r\n");
    write("PLUGINS/ENCODER/FILES/r.txt", "relative");
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    int code = run();
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(code, 254);
    EXPECT_EQ(runState.hostDir, "");
    EXPECT_EQ(runState.pluginDir, "PLUGINS\\ENCODER\\");
}

class PluginRunLog : public runtest::RunTest {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        testsupport::MakeDirs(at("drive/FILES"));
        setenv("DOSDRIVE_C", at("drive").c_str(), 1);
        write(plug("files.lst"), "doc C:\\FILES\\DOC.ZIP\r\n");
        write("drive/FILES/DOC.ZIP", "PK not really a zip");
        write(plug("vorlane.cfg"), "LOG YES\r\n");
        args.request = "doc";
    }
    void TearDown() override
    {
        unsetenv("DOSDRIVE_C");
        RunTest::TearDown();
    }
    std::string log() const { return read(plug("vorlane.log")); }
    Args args;
};

TEST_F(PluginRunLog, MissingLogIsCreatedWithOneLine)
{
    ASSERT_EQ(run(args), 254);
    EXPECT_EQ(log(), kLogLine);
    ASSERT_EQ(run(args), 254);
    EXPECT_EQ(log(), std::string(kLogLine) + kLogLine);
}

TEST_F(PluginRunLog, OneWordNameLeavesTwoBlanks)
{
    args.requesterName = "Name";
    ASSERT_EQ(run(args), 254);
    EXPECT_EQ(log(), "\xB3" "05/03/2024\xB3" "09:05:07\xB3 Name  2:50/1 DOC.ZIP\r\n");
}

TEST_F(PluginRunLog, AppendingCutsAtTheEndOfTextByte)
{
    write(plug("vorlane.log"), "old line\r\n\x1A\x1A\x1A");
    ASSERT_EQ(run(args), 254);
    EXPECT_EQ(log(), std::string("old line\r\n") + kLogLine);
}

TEST_F(PluginRunLog, LongLineIsCutAt255)
{
    args.requesterAddress = std::string(250, '9');
    ASSERT_EQ(run(args), 254);
    std::string line = log();
    ASSERT_EQ(line.size(), 257u);
    EXPECT_EQ(line.substr(255), "\r\n");
}

TEST_F(PluginRunLog, LogThatCannotBeCreatedGives254WithoutALine)
{
    fake.terminal = true;
    fake.failPath("vorlane.log");
    fake.failFrom(dos::Op::Create, 1, dos::kAccessDenied);
    EXPECT_EQ(run(args), 254);
    EXPECT_FALSE(exists(plug("vorlane.log")));
    // The light grey of the run's end comes once, not a second time.
    const std::string grey = "\x1b[0m";
    ASSERT_GE(fake.console.size(), grey.size());
    EXPECT_EQ(fake.console.substr(fake.console.size() - grey.size()), grey);
    EXPECT_NE(fake.console.substr(fake.console.size() - 2 * grey.size(), grey.size()), grey);
}

TEST_F(PluginRunLog, ReadOnlyLogStaysAsItIs)
{
    write(plug("vorlane.log"), "kept\r\n");
    ASSERT_EQ(chmod(at(plug("vorlane.log")).c_str(), 0444), 0);
    EXPECT_EQ(run(args), 254);
    EXPECT_EQ(log(), "kept\r\n");
}

TEST_F(PluginRunLog, TempFileThatCannotBeDeletedIsIgnored)
{
    fake.failPath("tempfile");
    fake.failFrom(dos::Op::Erase, 1, dos::kAccessDenied);
    EXPECT_EQ(run(args), 254);
    EXPECT_EQ(log(), kLogLine);
}

TEST_F(PluginRunLog, UnreadableSettingsKeepTheDefaults)
{
    fake.failPath("vorlane.cfg");
    fake.failFrom(dos::Op::Open, 1, dos::kAccessDenied);
    EXPECT_EQ(run(args), 254);
    EXPECT_FALSE(runState.settings.logEnabled);
    EXPECT_EQ(runState.settings.origin, "Vorlane v1.10 By Quennel.");
    EXPECT_FALSE(exists(plug("vorlane.log")));
}

// A source or temporary file that fails after the stream has opened must not
// look like a delivered file: exit code 0 and no log line.
TEST_F(PluginRunLog, StreamFailuresEndWithZeroAndNoLogLine)
{
    struct Failure {
        const char* path;
        dos::Op op;
        int error;
    };
    const Failure failures[] = {
        {"DOC.ZIP", dos::Op::Open, dos::kAccessDenied},   // source cannot be opened
        {"tempfile", dos::Op::CreateNew, dos::kAccessDenied},  // temp file cannot be created
        {"DOC.ZIP", dos::Op::ReadAt, dos::kDiskRead},
        {"tempfile", dos::Op::WriteAt, dos::kDiskWrite},
    };
    for (const Failure& f : failures) {
        fake.clearFailures();
        fake.failPath(f.path);
        fake.failFrom(f.op, 1, f.error);
        EXPECT_EQ(run(args), 0) << f.path;
        EXPECT_FALSE(exists(plug("vorlane.log"))) << f.path;
    }
}

TEST_F(PluginRun, EntryWithoutPathOrMissingSourceGivesZero)
{
    write(plug("files.lst"), "readme\r\nother nothere.txt\r\n");
    write(plug("vorlane.cfg"), "LOG YES\r\n");
    EXPECT_EQ(run(), 0);  // FILES\ names the folder
    Args a;
    a.request = "other";
    EXPECT_EQ(run(a), 0);
    EXPECT_FALSE(exists(plug("vorlane.log")));
}

// Binary settings and lists, NUL bytes, very long lines and arguments: every
// run ends with one of the plug-in's codes.
TEST_F(PluginRun, HostileInputNeverCrashes)
{
    std::string garbage;
    for (int i = 0; i < 4096; ++i) {
        char c = static_cast<char>((i * 131 + 7) & 0xFF);
        garbage += c == '\x1A' ? '\x1B' : c;  // 0x1A would end the text early
    }
    write(plug("vorlane.cfg"), garbage + "\r\nLOG YES\r\nORIGIN " + std::string(600, 'o'));
    write(plug("files.lst"), garbage + "\r\n" + std::string(700, 'n') + " x\r\n" + std::string(200, 'R') +
                                 " README.TXT " + std::string(400, 'p') + "\r\n");
    write(plug("header.tpl"), garbage + "\r\n" + std::string(255, '@') + "\r\n@@@ROBNAME@@@FILE");
    write(plug("FILES/README.TXT"), garbage);

    Args longArgs;
    longArgs.request = std::string(200, 'r');
    longArgs.robotName = std::string(400, '_');
    longArgs.requesterName = std::string(300, 'N') + "_" + std::string(300, 'S');
    longArgs.requesterAddress = std::string(1000, ':');
    longArgs.lines = "1";
    EXPECT_EQ(run(longArgs), 254);  // the list line is cut at 255, after its path
    EXPECT_EQ(read(plug("vorlane.log")).size(), 257u);

    Args oddFolder;
    oddFolder.folder = std::string(300, 'F');
    EXPECT_EQ(run(oddFolder), 0);

    const std::string tails[] = {
        std::string("\0\0\0", 3),
        std::string(9, '\x01'),
        "a b c d e f g h " + std::string(5000, 'i'),
        std::string("ENCODER readme 4\0 R 1 N 2 X Y", 29),
    };
    for (const std::string& t : tails) {
        int code = plugin::RunPlugin(t, options, runState);
        EXPECT_TRUE(code == 0 || code == 254 || code == 255) << code;
    }
}

// Runs with the real writers and the run file HOST/PLUGINS/vorlane.run:
// three sections of two lines.
class PluginRunSerials : public runtest::RunTest {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        options.sink = nullptr;  // the real writers
        write(plug("files.lst"), "readme README.TXT\r\n");
        write(plug("vorlane.cfg"), "LOG YES\r\n");
        write(plug("FILES/README.TXT"), std::string(45 * 2 * 3, 'q'));
        args.lines = "2";
        args.mode = "P";
    }
    void TearDown() override
    {
        dos::SetLockWaitLimit(10 * 60 * 1000);
        RunTest::TearDown();
    }
    std::vector<std::string> outFiles() const { return testsupport::ListDir(at("ROBOT/NETMAIL")); }
    std::string runFile() const { return at("ROBOT/PLUGINS/vorlane.run"); }
    // The serial the formula gives at the fixture's clock, plus `step`.
    static std::string Formula(uint32_t step)
    {
        return netmail::LowerText(netmail::HexText(ftn::SerialValue(0, dos::DateTime{2024, 3, 5, 9, 5, 7, 0}) + step)).str();
    }
    Args args;
};

// A write or a sync of the run file that fails ends the run with 0 and the
// reason before any message or packet is named with a serial it could not
// store. (The naming waits for the store and the sync in the output
// stage's committer.)
TEST_F(PluginRunSerials, RunFileThatCannotBeStoredNamesNothing)
{
    const struct {
        const char* what;
        dos::Op op;
        int error;
        const char* words;
    } cases[] = {
        {"a full disk", dos::Op::WriteAt, dos::kDiskWrite, "disk write error"},
        {"a failed sync", dos::Op::Flush, dos::kGeneralFailure, "general failure"},
    };
    for (const char* mode : {"N", "P"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.what);
            fake.clearFailures();
            fake.errors.clear();
            fake.failPath("vorlane.run");
            fake.failFrom(c.op, 1, c.error);
            args.mode = mode;
            EXPECT_EQ(run(args), 0);
            EXPECT_TRUE(outFiles().empty()) << testing::PrintToString(outFiles());
            EXPECT_FALSE(exists(plug("vorlane.log")));
            EXPECT_EQ(std::count(fake.errors.begin(), fake.errors.end(), '\n'), 1) << fake.errors;
            EXPECT_NE(fake.errors.find("vorlane: cannot write " + runFile() + ": " + c.words), std::string::npos)
                << fake.errors;
        }
    }
}

// The run file's name is on the disk only once HOST/PLUGINS/ is: a run
// forces the directory with its first sync of the serials, whether it made
// the run file or found it, and a failure there names nothing and says why.
TEST_F(PluginRunSerials, RunFileDirectoryThatCannotBeForcedNamesNothing)
{
    const std::string plugins = at("ROBOT/PLUGINS/");
    // Of the flushes below HOST/PLUGINS/, the directory's is the second of a
    // run that made the run file (after the file's own) and the third of one
    // that found it (after the sync of the state it read and the file's own).
    for (const long nth : {2L, 3L}) {
        SCOPED_TRACE(nth == 2 ? "a new host" : "a run file there");
        std::remove(runFile().c_str());
        if (nth == 3) {
            ASSERT_EQ(run(args), 254);
        }
        testsupport::RunCommand("rm -f '" + at("ROBOT/NETMAIL") + "'/*");
        fake.clearFailures();
        fake.errors.clear();
        fake.failPath(testsupport::DosPath(plugins).str());
        fake.failNth(dos::Op::Flush, nth, dos::kGeneralFailure);
        EXPECT_EQ(run(args), 0);
        EXPECT_TRUE(outFiles().empty()) << testing::PrintToString(outFiles());
        EXPECT_EQ(fake.errors, "vorlane: cannot force to the disk the run file's directory " + plugins +
                                   ": general failure (DOS error 31)\n");
    }
}

// A state that fails its check: the serials start again from the clock, the
// run says so in one line and delivers; the next run steps on quietly.
TEST_F(PluginRunSerials, StateThatFailsItsCheckIsSaidAndTheRunGoesOn)
{
    write("ROBOT/PLUGINS/vorlane.run", "VSEQ" + std::string(12, '\0'));
    EXPECT_EQ(run(args), 254);
    EXPECT_EQ(outFiles(), (std::vector<std::string>{Formula(0) + ".pkt", Formula(1) + ".pkt", Formula(2) + ".pkt"}));
    EXPECT_EQ(fake.errors, "vorlane: cannot read " + runFile() +
                               ": data error (its check value is wrong) (DOS error 23); the serials start again from "
                               "the clock\n");

    testsupport::RunCommand("rm -f '" + at("ROBOT/NETMAIL") + "'/*");
    fake.errors.clear();
    EXPECT_EQ(run(args), 254);
    EXPECT_EQ(fake.errors, "");
    EXPECT_EQ(outFiles().front(), Formula(3) + ".pkt");
}

// A symbolic link at the run file's place is refused as a FIFO is, never
// followed: its target is neither written nor made.
TEST_F(PluginRunSerials, RunFileLinkIsRefused)
{
    write("victim.txt", "keep me");
    for (const char* target : {"victim.txt", "absent.txt"}) {
        SCOPED_TRACE(target);
        std::remove(runFile().c_str());
        ASSERT_EQ(::symlink(at(target).c_str(), runFile().c_str()), 0);
        fake.errors.clear();
        EXPECT_EQ(run(args), 0);
        EXPECT_TRUE(outFiles().empty());
        EXPECT_NE(fake.errors.find("vorlane: cannot take the run lock " + runFile() + ": access denied"),
                  std::string::npos)
            << fake.errors;
    }
    EXPECT_EQ(read("victim.txt"), "keep me");
    EXPECT_FALSE(exists("absent.txt"));
}

// The lock is held on HOST/PLUGINS/ itself: while a first run holds it, a
// run file removed or replaced under it lets no second run in; the second
// waits (here for a limit of 300 ms), and goes once the first has ended.
TEST_F(PluginRunSerials, RunFileRemovedOrReplacedUnderARunLetsNoSecondRunIn)
{
    ASSERT_EQ(run(args), 254);  // the run file is there
    const std::string hostDir = at("ROBOT/");
    for (const char* change : {"replaced", "removed", "left"}) {
        SCOPED_TRACE(change);
        testsupport::RunCommand("rm -f '" + at("ROBOT/NETMAIL") + "'/*");
        // The first run: a child that takes the lock and holds it until the
        // pipe is closed.
        int locked[2], release[2];
        ASSERT_EQ(pipe(locked), 0);
        ASSERT_EQ(pipe(release), 0);
        std::fflush(nullptr);
        pid_t first = fork();
        ASSERT_GE(first, 0);
        if (first == 0) {
            alarm(20);
            ::close(release[1]);
            ftn::SerialStore serials(dos::sys());
            if (plugin::TakeRunLock(testsupport::DosPath(hostDir), serials).code != dos::kOk) _exit(1);
            if (::write(locked[1], "L", 1) != 1) _exit(2);
            char c;
            while (::read(release[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        ::close(release[0]);
        ::close(locked[1]);
        struct pollfd p = {locked[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        char c = 0;
        ASSERT_EQ(::read(locked[0], &c, 1), 1);
        ASSERT_EQ(c, 'L');

        if (std::string(change) == "replaced") {
            write("ROBOT/PLUGINS/vorlane.run.new", read("ROBOT/PLUGINS/vorlane.run"));
            ASSERT_EQ(std::rename(at("ROBOT/PLUGINS/vorlane.run.new").c_str(), runFile().c_str()), 0);
        } else if (std::string(change) == "removed") {
            ASSERT_EQ(std::remove(runFile().c_str()), 0);
        }
        fake.errors.clear();
        dos::SetLockWaitLimit(300);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run(args), 0);
        EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.29);
        EXPECT_TRUE(outFiles().empty());
        EXPECT_NE(fake.errors.find("cannot take the run lock"), std::string::npos) << fake.errors;
        EXPECT_NE(fake.errors.find("another run has held it"), std::string::npos) << fake.errors;

        ::close(release[1]);
        int status = 0;
        ASSERT_EQ(waitpid(first, &status, 0), first);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ::close(locked[0]);
        EXPECT_EQ(run(args), 254);
        EXPECT_EQ(outFiles().size(), 3u);
    }
}

}  // namespace

// Runs with the real writers: what the host and the person are told when a
// delivery fails.
class PluginRunDelivery : public runtest::RunTest {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        options.sink = nullptr;  // the real writers
        write(plug("files.lst"), "readme README.TXT\r\n");
        write(plug("vorlane.cfg"), "LOG YES\r\n");
        std::string source;
        for (int i = 0; i < 45 * 2 * 4; ++i) source += static_cast<char>('a' + i % 26);
        write(plug("FILES/README.TXT"), source);  // 4 sections of 2 lines
        args.lines = "2";
    }
    std::vector<std::string> outFiles() const { return testsupport::ListDir(at("ROBOT/NETMAIL")); }
    Args args;
};

// The n-th naming of a file fails: the sections before it stay whole, none
// after it is delivered, the run ends with 0, no log line, and one line on
// standard error says why. Exit 254 means every section was delivered.
TEST_F(PluginRunDelivery, FailedSectionEndsTheRunTruthfully)
{
    for (const char* mode : {"N", "P"}) {
        for (long failing : {1L, 2L, 4L}) {
            SCOPED_TRACE(std::string(mode) + " failing at " + std::to_string(failing));
            testsupport::RunCommand("rm -rf '" + at("ROBOT/NETMAIL") + "' '" + at(plug("vorlane.log")) + "'");
            testsupport::MakeDirs(at("ROBOT/NETMAIL"));
            fake.clearFailures();
            fake.errors.clear();
            fake.failNth(dos::Op::LinkUnnamed, fake.count(dos::Op::LinkUnnamed) + failing, dos::kAccessDenied);
            args.mode = mode;
            EXPECT_EQ(run(args), 0);
            EXPECT_EQ(static_cast<long>(outFiles().size()), failing - 1);
            // The temporary file stays once a section went out through it;
            // a run that sent nothing leaves none.
            EXPECT_EQ(exists(plug("tempfile.$$$")), failing > 1);
            EXPECT_FALSE(exists(plug("vorlane.log")));
            EXPECT_NE(fake.errors.find("vorlane: cannot create "), std::string::npos) << fake.errors;
            EXPECT_NE(fake.errors.find("access denied"), std::string::npos) << fake.errors;
            EXPECT_EQ(std::count(fake.errors.begin(), fake.errors.end(), '\n'), 1) << fake.errors;
        }
        fake.clearFailures();
        fake.errors.clear();
        testsupport::RunCommand("rm -rf '" + at("ROBOT/NETMAIL") + "'");
        testsupport::MakeDirs(at("ROBOT/NETMAIL"));
        EXPECT_EQ(run(args), 254);
        EXPECT_EQ(outFiles().size(), 4u);
        EXPECT_TRUE(exists(plug("vorlane.log")));
        EXPECT_EQ(fake.errors, "");
    }
}

// What a writer refuses at once ends the run before anything is written.
TEST_F(PluginRunDelivery, RefusedTargetsWriteNothing)
{
    struct Case {
        const char* what;
        std::string robotAddress, requesterAddress, outputDir;
        const char* reason;
    };
    const std::string netmail = testsupport::DosPath(at("ROBOT/NETMAIL")).str();
    // 250 characters, 251 with the backslash: no message or packet name fits.
    const std::string robot = testsupport::DosPath(at("ROBOT")).str();
    const std::string longName(249 - robot.size(), 'd');
    const std::string longDir = robot + "\\" + longName;
    testsupport::MakeDirs(at("ROBOT/" + longName));
    const Case cases[] = {
        {"letters in the address", "2:5020/1", "abc", "", "is no FidoNet address"},
        {"a domain", "2:5020/1", "fido.example.org", "", "is no FidoNet address"},
        {"net above 65535", "2:5020/1", "2:70000/1", "", "is no FidoNet address"},
        {"sender zone above 65535", "65536:1/1", "2:50/1", "", "is no FidoNet address"},
        {"point above 65535", "2:5020/1", "2:50/1.65536", "", "is no FidoNet address"},
        {"missing directory", "2:5020/1", "2:50/1", netmail + "\\missing", "path not found"},
        {"a file as directory", "2:5020/1", "2:50/1", testsupport::DosPath(at(plug("files.lst"))).str(),
         "path not found"},
        {"names pass 255 characters", "2:5020/1", "2:50/1", longDir, "longer than 255"},
    };
    for (const char* mode : {"N", "P"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.what);
            fake.errors.clear();
            args.mode = mode;
            args.robotAddress = c.robotAddress;
            args.requesterAddress = c.requesterAddress;
            args.outputDir = c.outputDir;
            EXPECT_EQ(run(args), 0);
            EXPECT_TRUE(outFiles().empty()) << testing::PrintToString(outFiles());
            EXPECT_TRUE(testsupport::ListDir(at("ROBOT/" + longName)).empty());
            EXPECT_FALSE(exists(plug("vorlane.log")));
            EXPECT_FALSE(exists(plug("tempfile.$$$")));
            EXPECT_NE(fake.errors.find(c.reason), std::string::npos) << fake.errors;
        }
    }
    // A temporary file that was there before the run is there after it.
    write(plug("tempfile.$$$"), "an earlier run's");
    args.mode = "N";
    args.outputDir = netmail + "\\missing";
    EXPECT_EQ(run(args), 0);
    EXPECT_TRUE(exists(plug("tempfile.$$$")));
}

// Every end other than 254 and a user break says why on standard error, in
// one line that names the host path or the value and the failure in words;
// a run that goes through writes nothing there.
TEST_F(PluginRun, QuietFailuresSayWhy)
{
    options.sink = nullptr;  // the real writers
    struct Case {
        const char* what;
        std::function<void(runtest::RunTest&, Args&)> setUp;
        int exitCode;
        std::vector<std::string> words;  // the line holds each of them
    };
    const std::string listHost = at(plug("files.lst"));
    const Case cases[] = {
        {"no file list", [](runtest::RunTest&, Args&) {}, 0, {"cannot open the file list", listHost, "file not found"}},
        {"name not in the list", [](runtest::RunTest& t, Args& a) { t.standardTreeFor(); a.request = "other"; }, 255,
         {"\"other\" is not in the file list", listHost}},
        {"source missing", [](runtest::RunTest& t, Args&) { t.listOnly(); }, 0,
         {"cannot open", "README.TXT", "file not found"}},
        {"temporary file cannot be made", [](runtest::RunTest& t, Args&) { t.standardTreeFor(); t.tempIsADirectory(); }, 0,
         {"cannot create", "tempfile.$$$", "file exists"}},
        {"address", [](runtest::RunTest& t, Args& a) { t.standardTreeFor(); a.mode = "N"; a.requesterAddress = "2:50/1@x"; }, 0,
         {"2:50/1@x", "no FidoNet address"}},
        // What the check of the folder knows, behind the reason.
        {"a tab after the name in the list", [](runtest::RunTest& t, Args& a) { t.list("readme\tREADME.TXT\r\n"); a.request = "readme"; },
         255, {"\"readme\" is not in the file list", "line 1 has \"readme<TAB>README.TXT\": a tab where a blank must be",
               "(vorlane --check ENCODER tells more)"}},
        {"Cyrillic letters in another case", [](runtest::RunTest& t, Args& a) { t.list("x\r\n\x8F\xE0\xA8 README.TXT\r\n"); a.request = "\xAF\xE0\xA8"; },
         255, {"line 2 lists \"\x8F\xE0\xA8\", which differs in the case of Cyrillic letters", "vorlane --check ENCODER"}},
        {"no FILES folder", [](runtest::RunTest& t, Args&) { t.listOnly(); t.noFilesFolder(); }, 0,
         {"cannot open", "README.TXT", "path not found", "there is no folder " + listHost.substr(0, listHost.size() - 9) + "FILES",
          "(vorlane --check ENCODER tells more)"}},
        {"started through PATH", [](runtest::RunTest& t, Args&) { t.startThroughPath(); }, 0,
         {"cannot open the file list", "vorlane was started through PATH", "HOST/PLUGINS/ENCODER/vorlane",
          "(vorlane --check ENCODER tells more)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RunCommand("rm -rf '" + at("ROBOT/PLUGINS/ENCODER") + "' && mkdir -p '" + at(plug("FILES")) + "'");
        options.startedThroughPath = false;
        fake.errors.clear();
        Args a;
        c.setUp(*this, a);
        EXPECT_EQ(run(a), c.exitCode);
        EXPECT_EQ(std::count(fake.errors.begin(), fake.errors.end(), '\n'), 1) << fake.errors;
        EXPECT_EQ(fake.errors.rfind("vorlane: ", 0), 0u) << fake.errors;
        for (const std::string& w : c.words) EXPECT_NE(fake.errors.find(w), std::string::npos) << w << " in " << fake.errors;
    }
    options.startedThroughPath = false;

    // The wrong argument count: the usage text.
    fake.errors.clear();
    EXPECT_EQ(plugin::RunPlugin("--help", options, runState), 255);
    EXPECT_NE(fake.errors.find("usage: vorlane"), std::string::npos);

    // A run that goes through: nothing.
    testsupport::RunCommand("rm -rf '" + at("ROBOT/PLUGINS/ENCODER") + "' && mkdir -p '" + at(plug("FILES")) + "'");
    standardTree();
    fake.errors.clear();
    Args n;
    n.mode = "N";
    EXPECT_EQ(run(n), 254);
    EXPECT_EQ(fake.errors, "");
}

// The temporary file is made anew: a symbolic link planted under its name is
// removed, never written through.
TEST_F(PluginRun, TemporaryFileIsNeverWrittenThroughALink)
{
    standardTree();
    write("victim.txt", "keep me");
    ASSERT_EQ(::symlink(at("victim.txt").c_str(), at(plug("tempfile.$$$")).c_str()), 0);
    Args n;
    n.mode = "N";
    EXPECT_EQ(run(n), 254);
    EXPECT_EQ(read("victim.txt"), "keep me");
}
