// The temporary files a join leaves in its output directory when it dies:
// which ones a later join removes (only those whose writer is surely gone).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "join/part_files.h"
#include "tests/join/join_fixture.h"

namespace {

using testsupport::MakeDirs;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

// A temporary file counts as left behind only once nothing was written into
// it for ten minutes: the test sets its clock back instead of waiting.
void Age(const std::string& path, time_t seconds)
{
    const struct timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class JoinKilled : public testsupport::ScratchTest {};

// Which temporary files a join removes from its output directory: the rule
// of part_files.h, case by case, in one directory.
TEST_F(JoinKilled, OnlyTheTemporaryFilesOfJoinsSurelyGoneAreRemoved)
{
    // Above every PID: they stay below pid_max, which is at most 2^22.
    const std::string dead = "4194304";
    const std::string alive = std::to_string(::getpid());
    struct Leftover {
        const char* what;
        std::string name;
        char kind;     // 'f' a file, 'l' a symbolic link to one, 'd' a directory
        int minutes;   // since it was last written
        bool locked;   // a writer holds its lock
        bool other;    // another user's
        bool removed;
    };
    const bool root = ::geteuid() == 0;
    std::vector<Leftover> cases = {
        {"a dead join's, quiet for eleven minutes", ".vorlane-join." + dead + ".1.part", 'f', 11, false, false, true},
        {"another of its files", ".vorlane-join." + dead + ".27.part", 'f', 600, false, false, true},
        {"written nine minutes ago", ".vorlane-join." + dead + ".2.part", 'f', 9, false, false, false},
        {"of a PID that runs", ".vorlane-join." + alive + ".1.part", 'f', 11, false, false, false},
        {"locked by its writer", ".vorlane-join." + dead + ".3.part", 'f', 11, true, false, false},
        {"a symbolic link", ".vorlane-join." + dead + ".4.part", 'l', 11, false, false, false},
        {"a directory", ".vorlane-join." + dead + ".5.part", 'd', 11, false, false, false},
        {"a leading zero", ".vorlane-join.0" + dead + ".1.part", 'f', 11, false, false, false},
        {"a serial with a leading zero", ".vorlane-join." + dead + ".01.part", 'f', 11, false, false, false},
        {"beyond a PID", ".vorlane-join.2147483648.1.part", 'f', 11, false, false, false},
        {"a sign", ".vorlane-join.+" + dead + ".1.part", 'f', 11, false, false, false},
        {"no serial", ".vorlane-join." + dead + "..part", 'f', 11, false, false, false},
        {"a third number", ".vorlane-join." + dead + ".1.2.part", 'f', 11, false, false, false},
        {"more behind", ".vorlane-join." + dead + ".1.part~", 'f', 11, false, false, false},
        {"another case", ".vorlane-join." + dead + ".1.PART", 'f', 11, false, false, false},
        {"no leading dot", "vorlane-join." + dead + ".1.part", 'f', 11, false, false, false},
    };
    if (root) cases.push_back({"another user's", ".vorlane-join." + dead + ".6.part", 'f', 11, false, true, false});
    const std::string out = at("out/");
    MakeDirs(out);
    WriteHostFile(out + "target", "a file of someone's");
    std::vector<int> locks;
    for (const Leftover& c : cases) {
        const std::string path = out + c.name;
        if (c.kind == 'f') WriteHostFile(path, "part of a file");
        if (c.kind == 'l') {
            ASSERT_EQ(::symlink("target", path.c_str()), 0);
        }
        if (c.kind == 'd') MakeDirs(path);
        if (c.other) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        if (c.locked) {
            locks.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
        }
        Age(path, c.minutes * 60);
    }
    const int dirFd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    int removed = 0;
    for (const Leftover& c : cases) removed += c.removed;
    EXPECT_EQ(join::RemoveStaleParts(dirFd, std::time(nullptr)), removed);
    ::close(dirFd);
    for (int fd : locks) ::close(fd);
    for (const Leftover& c : cases) {
        struct stat st;
        EXPECT_EQ(::lstat((out + c.name).c_str(), &st) != 0, c.removed) << c.what;
    }
    EXPECT_EQ(ReadHostFile(out + "target"), "a file of someone's");
}

}  // namespace
