// The cut of the tests' FUSE file system: what comes back in the backing
// directory after a sequence of file operations on the mount, in the strict
// mode (a name only by an fsyncdir of its directory) and the mild one (also
// by an fsync of its file). And SQLite on the mount: its locks, its shared
// memory and its journals work there, and after a cut a commit that SQLite
// made durable is there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/system/fuse_mount.h"

namespace {

using fusecut::CutMode;
using fusecut::FuseMount;

// The operations of the rows, on paths below the mount; each one asserts.
void Make(const std::string& path, const std::string& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

void Append(const std::string& path, const std::string& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// An fsync of a file or a directory.
void Force(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(fsync(fd), 0) << path;
    close(fd);
}

// What a path holds after the cut: its bytes, "->target" for a symbolic
// link; absent when `bytes` is null.
struct Held {
    const char* path;
    const char* bytes;
};

struct CutCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> before;  // files in the backing directory at the mount
    std::function<void(const std::string& mnt)> steps;
    std::vector<Held> strict, mild;  // what each mode brings back
    std::pair<const char*, const char*> sameFile = {nullptr, nullptr};  // two names of one file after the cut
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class FuseCut : public testsupport::ScratchTest, public testing::WithParamInterface<std::tuple<CutCase, CutMode>> {};

TEST_P(FuseCut, TheBackingDirectoryHoldsWhatWasForced)
{
    if (std::string why = FuseMount::unavailable(); !why.empty()) GTEST_SKIP() << why;
    const auto& [c, mode] = GetParam();
    FuseMount fs(dir);
    for (const char* d : {"/A", "/B", "/D"}) testsupport::MakeDirs(fs.backingDir() + d);
    for (const auto& [path, bytes] : c.before) testsupport::WriteHostFile(fs.backingDir() + path, bytes);
    if (std::string why = fs.mount({mode}); !why.empty()) GTEST_SKIP() << why;
    c.steps(fs.mountDir());
    if (HasFatalFailure()) return;
    ASSERT_EQ(fs.cut(), "");
    for (const Held& h : mode == CutMode::Strict ? c.strict : c.mild) {
        const std::string path = fs.backingDir() + h.path;
        struct stat st;
        const bool there = lstat(path.c_str(), &st) == 0;
        if (h.bytes == nullptr) {
            EXPECT_FALSE(there) << h.path << " came back";
            continue;
        }
        ASSERT_TRUE(there) << h.path << " is gone";
        if (S_ISLNK(st.st_mode)) {
            char target[256] = {};
            ASSERT_GT(readlink(path.c_str(), target, sizeof target - 1), 0);
            EXPECT_EQ(std::string("->") + target, h.bytes) << h.path;
        } else {
            EXPECT_EQ(testsupport::ReadHostFile(path), h.bytes) << h.path;
        }
    }
    if (c.sameFile.first) {
        struct stat a, b;
        ASSERT_EQ(stat((fs.backingDir() + c.sameFile.first).c_str(), &a), 0);
        ASSERT_EQ(stat((fs.backingDir() + c.sameFile.second).c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino) << "two files where there was one of two names";
    }
    // Nothing more is passed on after the cut; the mount comes back as it is.
    ASSERT_EQ(fs.mount({mode}), "");
    struct stat st;
    EXPECT_EQ(stat((fs.mountDir() + "/D").c_str(), &st), 0);
}

const std::vector<CutCase> kCutCases = {
    {"made_and_forced_in_a_directory_never_synced", {},
     [](const std::string& m) {
         Make(m + "/D/new", "x");
         Force(m + "/D/new");
     },
     {{"/D/new", nullptr}}, {{"/D/new", "x"}}},
    {"made_forced_and_its_directory_synced", {},
     [](const std::string& m) {
         Make(m + "/D/new", "x");
         Force(m + "/D/new");
         Force(m + "/D");
     },
     {{"/D/new", "x"}}, {{"/D/new", "x"}}},
    {"bytes_after_the_last_fsync_lost", {},
     [](const std::string& m) {
         Make(m + "/D/new", "x");
         Force(m + "/D/new");
         Append(m + "/D/new", "y");
         Force(m + "/D");
     },
     {{"/D/new", "x"}}, {{"/D/new", "x"}}},
    {"named_and_never_forced_empty", {},
     [](const std::string& m) {
         Make(m + "/D/new", "abc");
         Force(m + "/D");
     },
     {{"/D/new", ""}}, {{"/D/new", ""}}},
    {"there_at_the_mount_changed_and_cut_unforced", {{"/D/old", "old"}},
     [](const std::string& m) {
         Append(m + "/D/old", "more");
         ASSERT_EQ(truncate((m + "/D/old").c_str(), 1), 0);
         Force(m + "/D");
     },
     {{"/D/old", "old"}}, {{"/D/old", "old"}}},
    {"cut_to_nothing_and_forced", {{"/D/old", "old"}},
     [](const std::string& m) {
         ASSERT_EQ(truncate((m + "/D/old").c_str(), 0), 0);
         Force(m + "/D/old");
     },
     {{"/D/old", ""}}, {{"/D/old", ""}}},
    {"unlinked_and_the_directory_not_synced", {{"/D/old", "old"}},
     [](const std::string& m) { ASSERT_EQ(unlink((m + "/D/old").c_str()), 0); },
     {{"/D/old", "old"}}, {{"/D/old", "old"}}},
    {"unlinked_and_the_directory_synced", {{"/D/old", "old"}},
     [](const std::string& m) {
         ASSERT_EQ(unlink((m + "/D/old").c_str()), 0);
         Force(m + "/D");
     },
     {{"/D/old", nullptr}}, {{"/D/old", nullptr}}},
    {"renamed_and_the_file_forced", {{"/D/a", "a"}},
     [](const std::string& m) {
         ASSERT_EQ(rename((m + "/D/a").c_str(), (m + "/D/b").c_str()), 0);
         Force(m + "/D/b");
     },
     {{"/D/a", "a"}, {"/D/b", nullptr}}, {{"/D/a", nullptr}, {"/D/b", "a"}}},
    {"renamed_over_a_name_and_synced", {{"/D/target", "old"}},
     [](const std::string& m) {
         Make(m + "/D/~work", "new");
         Force(m + "/D/~work");
         ASSERT_EQ(rename((m + "/D/~work").c_str(), (m + "/D/target").c_str()), 0);
         Force(m + "/D");
     },
     {{"/D/target", "new"}, {"/D/~work", nullptr}}, {{"/D/target", "new"}, {"/D/~work", nullptr}}},
    {"moved_and_only_the_target_directory_synced", {{"/A/f", "f"}},
     [](const std::string& m) {
         ASSERT_EQ(rename((m + "/A/f").c_str(), (m + "/B/f").c_str()), 0);
         Force(m + "/B");
     },
     {{"/A/f", "f"}, {"/B/f", "f"}}, {{"/A/f", "f"}, {"/B/f", "f"}}, {"/A/f", "/B/f"}},
    {"moved_and_only_the_source_directory_synced", {{"/A/f", "f"}},
     [](const std::string& m) {
         ASSERT_EQ(rename((m + "/A/f").c_str(), (m + "/B/f").c_str()), 0);
         Force(m + "/A");
     },
     {{"/A/f", nullptr}, {"/B/f", nullptr}}, {{"/A/f", nullptr}, {"/B/f", nullptr}}},
    {"linked_and_synced", {{"/D/a", "a"}},
     [](const std::string& m) {
         ASSERT_EQ(link((m + "/D/a").c_str(), (m + "/D/b").c_str()), 0);
         Force(m + "/D");
     },
     {{"/D/a", "a"}, {"/D/b", "a"}}, {{"/D/a", "a"}, {"/D/b", "a"}}, {"/D/a", "/D/b"}},
    {"a_directory_never_synced_in_its_parent", {},
     [](const std::string& m) {
         ASSERT_EQ(mkdir((m + "/D/sub").c_str(), 0755), 0);
         Make(m + "/D/sub/f", "x");
         Force(m + "/D/sub/f");
         Force(m + "/D/sub");
     },
     {{"/D/sub", nullptr}}, {{"/D/sub", nullptr}}},
    {"a_symbolic_link_synced", {},
     [](const std::string& m) {
         ASSERT_EQ(symlink("elsewhere", (m + "/D/link").c_str()), 0);
         Force(m + "/D");
     },
     {{"/D/link", "->elsewhere"}}, {{"/D/link", "->elsewhere"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FuseCut,
                         testing::Combine(testing::ValuesIn(kCutCases), testing::Values(CutMode::Strict, CutMode::Mild)),
                         [](const testing::TestParamInfo<std::tuple<CutCase, CutMode>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    fusecut::ModeName(std::get<1>(info.param));
                         });

// SQLite on the mount, as a program that keeps its database open: the
// sqlite3 tool reading its statements from a pipe.
class Sqlite {
public:
    explicit Sqlite(const std::string& db, const std::string& outFile) : out_(outFile)
    {
        int in[2];
        if (pipe(in) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(in[0], 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
            close(in[1]);
            execlp("sqlite3", "sqlite3", "-batch", db.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        in_ = in[1];
    }
    ~Sqlite()
    {
        if (in_ >= 0) close(in_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Hands it the statements, then waits until it has printed `mark`.
    bool say(const std::string& statements, const std::string& mark)
    {
        const std::string text = statements + "\n.print " + mark + "\n";
        if (in_ < 0 || write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (output().find(mark + "\n") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    std::string output() const { return testsupport::ReadHostFile(out_); }

private:
    std::string out_;
    pid_t pid_ = -1;
    int in_ = -1;
};

struct SqliteCase {
    const char* name;
    const char* journal;      // PRAGMA journal_mode
    const char* synchronous;  // PRAGMA synchronous
    int rowsBack;             // rows of the three committed that a strict cut leaves
};

void PrintTo(const SqliteCase& c, std::ostream* os) { *os << c.name; }

class FuseCutSqlite : public testsupport::ScratchTest,
                      public testing::WithParamInterface<std::tuple<SqliteCase, CutMode>> {};

TEST_P(FuseCutSqlite, TheCommitsSqliteForcedComeBack)
{
    if (std::string why = FuseMount::unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (!testsupport::Have("sqlite3")) GTEST_SKIP() << "no sqlite3 command-line tool";
    const auto& [c, mode] = GetParam();
    FuseMount fs(dir);
    testsupport::MakeDirs(fs.backingDir() + "/PLUGINS");
    if (std::string why = fs.mount({mode}); !why.empty()) GTEST_SKIP() << why;
    const std::string db = fs.mountDir() + "/PLUGINS/book.sqlite";
    Sqlite open(db, dir + "sqlite.out");
    ASSERT_TRUE(open.say(std::string("PRAGMA journal_mode=") + c.journal + "; PRAGMA synchronous=" + c.synchronous +
                             "; CREATE TABLE t(x);",
                         "made"))
        << open.output();
    for (int row = 1; row <= 3; ++row) {
        ASSERT_TRUE(open.say("INSERT INTO t VALUES(" + std::to_string(row) + ");", "row" + std::to_string(row)))
            << open.output();
    }
    // Another process reads beside it, through the locks and, in WAL mode,
    // the shared memory of the mount.
    std::string seen;
    ASSERT_EQ(testsupport::RunCommand("sqlite3 " + testsupport::ShellQuoted(db) + " 'SELECT count(*) FROM t'", &seen),
              0);
    EXPECT_EQ(seen, "3\n");
    // The cut while sqlite3 still has the database open.
    ASSERT_EQ(fs.cut(), "");
    std::string back;
    ASSERT_EQ(testsupport::RunCommand("sqlite3 " + testsupport::ShellQuoted(fs.backingDir() + "/PLUGINS/book.sqlite") +
                                          " 'PRAGMA integrity_check; SELECT count(*), max(x) FROM t'",
                                      &back),
              0)
        << back;
    const std::string rows = std::to_string(c.rowsBack);
    EXPECT_EQ(back, "ok\n" + rows + "|" + rows + "\n");
}

// In rollback-journal mode the commit is the journal's unlink, which SQLite
// forces to the disk (a sync of the directory) only with synchronous=EXTRA:
// with FULL the journal comes back after the cut and rolls the last
// transaction back.
INSTANTIATE_TEST_SUITE_P(Journals, FuseCutSqlite,
                         testing::Combine(testing::Values(SqliteCase{"wal_full", "WAL", "FULL", 3},
                                                          SqliteCase{"rollback_extra", "DELETE", "EXTRA", 3},
                                                          SqliteCase{"rollback_full", "DELETE", "FULL", 2}),
                                          testing::Values(CutMode::Strict, CutMode::Mild)),
                         [](const testing::TestParamInfo<std::tuple<SqliteCase, CutMode>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    fusecut::ModeName(std::get<1>(info.param));
                         });

}  // namespace
