// What "delivered" means on a FUSE mount, read off what the file system's
// daemon is told. The daemon (fuse_log_fs.c) passes everything on to a
// backing directory and logs each operation that writes, forces or names a
// file; a sync of the whole file system never reaches it, so only a flush
// of each file and of the directory can show. Runs of the real program in
// modes N and P, few and many sections, in one batch and in several: every
// message or packet had an fsync after its last write and before its final
// name, the output directory an fsyncdir after the last name, no work file
// is left, and the run ends with 254. A flush the daemon fails ends the run
// with 0 and its reason, and nothing whose bytes were not forced is named.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/system/fuse_mount.h"
#include "tests/system/system_support.h"

namespace systemrun {
namespace {

struct FuseCase {
    const char* name;
    char mode;
    size_t bytes;
    const char* lines;
    const char* workers;
    bool fewOpenFiles;  // the sections named in several batches
    long failFsync;     // the n-th fsync of a file fails (0: none)
    bool refused;       // it fails as a file system that cannot force a file (EINVAL), not with EIO
};

void PrintTo(const FuseCase& c, std::ostream* os) { *os << c.name; }

// One logged operation: "op ino=N path [path] ...".
struct LogLine {
    std::string op;
    unsigned long long ino = 0;
    std::vector<std::string> words;  // what follows the inode
};

std::vector<LogLine> ReadLog(const std::string& path)
{
    std::vector<LogLine> lines;
    std::istringstream in(testsupport::ReadHostFile(path));
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        LogLine line;
        std::string ino, word;
        words >> line.op >> ino;
        if (ino.rfind("ino=", 0) == 0) line.ino = std::stoull(ino.substr(4));
        while (words >> word) line.words.push_back(word);
        lines.push_back(line);
    }
    return lines;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What the log says of the run, and what is wrong in it.
struct LogCheck {
    std::map<std::string, unsigned long long> named;  // final name -> inode
    std::vector<std::string> faults;
    bool dirSyncedAfterLastName = false;
    long fsyncs = 0;
    size_t renamed = 0;  // names given by renaming a work file
};

LogCheck CheckLog(const std::vector<LogLine>& log, char mode, unsigned long long outputDir)
{
    LogCheck check;
    std::map<unsigned long long, size_t> lastWrite, lastFsync, namedAt;
    for (size_t i = 0; i < log.size(); ++i) {
        const LogLine& line = log[i];
        if (line.op == "write" || line.op == "truncate") {
            lastWrite[line.ino] = i;
            if (namedAt.count(line.ino)) check.faults.push_back("a write after the name of inode " + std::to_string(line.ino));
        } else if (line.op == "fsync") {
            lastFsync[line.ino] = i;
            ++check.fsyncs;
        } else if (line.op == "fsyncdir" && line.ino == outputDir) {
            check.dirSyncedAfterLastName = true;
        } else if ((line.op == "link" || line.op == "rename") && line.words.size() >= 2 &&
                   NameOfMode(BaseName(line.words[1]), mode)) {
            const std::string name = BaseName(line.words[1]);
            if (!lastWrite.count(line.ino)) {
                check.faults.push_back(name + " named with no write seen");
            } else if (!lastFsync.count(line.ino) || lastFsync[line.ino] < lastWrite[line.ino]) {
                check.faults.push_back(name + " named before an fsync of its last write");
            }
            check.named[name] = line.ino;
            namedAt[line.ino] = i;
            if (line.op == "rename" && BaseName(line.words[0])[0] == '~') ++check.renamed;
            check.dirSyncedAfterLastName = false;
        }
    }
    return check;
}

class FuseRun : public HostTree, public testing::WithParamInterface<FuseCase> {};

TEST_P(FuseRun, EveryFileForcedBeforeItsNameAndTheDirectoryAfterTheLast)
{
    if (std::string why = fusecut::FuseMount::unavailable(); !why.empty()) GTEST_SKIP() << why;
    const FuseCase& c = GetParam();
    makeFolder("ENCODER", "data DATA.BIN\r\n", "", "");
    testsupport::WriteHostFile(folderDir("ENCODER") + "FILES/DATA.BIN", RandomBytes(c.bytes, 23));
    fusecut::FuseMount mount(dir);
    const std::string backing = mount.backingDir() + "/";
    const std::string point = mount.mountDir();
    testsupport::MakeDirs(backing + "OUT");
    fusecut::MountOptions options;
    options.failFsync = c.failFsync;
    options.fsyncRefused = c.refused;
    if (std::string why = mount.mount(options); !why.empty()) GTEST_SKIP() << why;

    Request r;
    r.mode = std::string(1, c.mode);
    r.lines = c.lines;
    r.outputDir = point + "/OUT/";
    Launch launch;
    launch.env = {std::string("VORLANE_WORKERS=") + c.workers};
    // Few open files: the stage names the sections in batches of about twenty.
    if (c.fewOpenFiles) launch.limits.push_back({RLIMIT_NOFILE, 64});
    Outcome o = Await(start(r, "run", launch), 60);
    mount.unmount();
    ASSERT_TRUE(o.exited) << o;

    struct stat out;
    ASSERT_EQ(stat((backing + "OUT").c_str(), &out), 0);
    const std::vector<LogLine> lines = ReadLog(mount.logPath());
    LogCheck check = CheckLog(lines, c.mode, static_cast<unsigned long long>(out.st_ino));
    for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
    const size_t sections = SectionCount(c.bytes, std::stoull(c.lines));
    std::vector<std::string> left = testsupport::ListDir(backing + "OUT");
    for (const std::string& name : left) {
        EXPECT_TRUE(NameOfMode(name, c.mode) || name == "lastread") << name << " left in the output directory";
        if (NameOfMode(name, c.mode)) {
            EXPECT_TRUE(check.named.count(name)) << name << " got its name unseen";
        }
    }
    for (const Mail& m : ReadOutput(backing + "OUT", c.mode)) EXPECT_EQ(m.fault, "") << m.name;

    if (c.failFsync > 0) {
        EXPECT_EQ(o.code, 0) << o;
        EXPECT_NE(o.err, "") << "no reason given";
        EXPECT_LT(check.named.size(), sections);
        EXPECT_GE(check.fsyncs, c.failFsync - 1);
        return;
    }
    EXPECT_EQ(o.code, 254) << o;
    EXPECT_EQ(check.named.size(), sections);
    // The mount has no unnamed files, so the runs on it are the tests of the
    // work names.
    EXPECT_EQ(check.renamed, sections) << "names not given by renaming work files";
    EXPECT_EQ(left.size(), sections);
    EXPECT_GE(check.fsyncs, static_cast<long>(sections));
    EXPECT_TRUE(check.dirSyncedAfterLastName) << "the output directory was not forced to the disk after the last name";
}

// 45 bytes a line: 3 sections of 40 lines, 40 of 10.
INSTANTIATE_TEST_SUITE_P(Modes, FuseRun,
                         testing::Values(FuseCase{"messages_few", 'N', 5300, "40", "0", false, 0, false},
                                         FuseCase{"packets_few_workers", 'P', 5300, "40", "4", false, 0, false},
                                         FuseCase{"messages_many_batches_workers", 'N', 17900, "10", "4", true, 0, false},
                                         FuseCase{"packets_many_batches", 'P', 17900, "10", "0", true, 0, false},
                                         FuseCase{"packets_fsync_fails_workers", 'P', 17900, "10", "4", true, 25, false},
                                         // A file system that cannot force a file: no name is given
                                         // as if its bytes were on the disk.
                                         FuseCase{"messages_fsync_refused", 'N', 17900, "10", "0", true, 5, true}),
                         [](const testing::TestParamInfo<FuseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systemrun
