// renameOver forces the directory that holds the new name to the disk (and the
// one the old name left, when that is another), and a failure of that sync is
// no failure of the rename. Seen in a child whose fsync calls are caught by a
// seccomp filter (SIGSYS): the handler notes the directory and answers for
// the call.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "tests/support/test_support.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include <cstddef>

namespace {

using testsupport::RunInChild;
using testsupport::ScratchTest;

// Set in the child before the filter: where the synced paths go, and the
// errno each caught fsync is to fail with (0: it succeeds).
int reportFd = -1;
int fsyncErrno = 0;

void Append(char* out, size_t& n, size_t cap, const char* s)
{
    while (*s && n < cap) out[n++] = *s++;
}

// Async-signal-safe: the path of the descriptor fsync was called with, one
// line to the report pipe, and the call's result put in its place.
void OnSigsys(int, siginfo_t*, void* context)
{
    ucontext_t* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    long fd = uc->uc_mcontext.gregs[REG_RDI];
#else
    long fd = static_cast<long>(uc->uc_mcontext.regs[0]);
#endif
    char proc[64];
    size_t n = 0;
    Append(proc, n, sizeof proc - 1, "/proc/self/fd/");
    char digits[24];
    int d = 0;
    long v = fd < 0 ? 0 : fd;
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (d > 0 && n < sizeof proc - 1) proc[n++] = digits[--d];
    proc[n] = 0;
    char line[4096];
    ssize_t len = readlink(proc, line, sizeof line - 1);
    if (len < 0) len = 0;
    line[len++] = '\n';
    if (::write(reportFd, line, static_cast<size_t>(len)) < 0) {
    }
    long result = fsyncErrno ? -fsyncErrno : 0;
#if defined(__x86_64__)
    uc->uc_mcontext.gregs[REG_RAX] = result;
#else
    uc->uc_mcontext.regs[0] = static_cast<unsigned long>(result);
#endif
}

// 0 when the filter is in place, else 100 (no seccomp here).
int CatchFsync()
{
    struct sigaction sa = {};
    sa.sa_sigaction = OnSigsys;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGSYS, &sa, nullptr) != 0) return 100;
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 100;
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) return 100;
    return 0;
}

class PlatformRenameSync : public ScratchTest {
protected:
    // renameOver in a child with fsync caught; its DOS code (or 100 when
    // seccomp is missing), and the synced paths one a line in `synced`.
    int renameInChild(const std::string& from, const std::string& to, int failWith, std::string* synced)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        int code = RunInChild([&] {
            ::close(fds[0]);
            reportFd = fds[1];
            fsyncErrno = failWith;
            if (CatchFsync() != 0) return 100;
            dos::PosixPlatform real;
            return real.renameOver(dosAt(from), dosAt(to));
        });
        ::close(fds[1]);
        synced->clear();
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) synced->append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        return code;
    }
    std::string dirNoSlash() const { return dir.substr(0, dir.size() - 1); }
};

TEST_F(PlatformRenameSync, SyncsTheDirectoryOfTheNewName)
{
    write("robot.$$$", "new");
    write("robot.cfg", "old");
    std::string synced;
    int code = renameInChild("robot.$$$", "ROBOT.CFG", 0, &synced);
    if (code == 100) GTEST_SKIP() << "no seccomp filters here";
    EXPECT_EQ(code, dos::kOk);
    EXPECT_EQ(synced, dirNoSlash() + "\n");
    EXPECT_EQ(read("robot.cfg"), "new");
    EXPECT_EQ(testsupport::ListDir(dir), std::vector<std::string>{"robot.cfg"});
}

// robot.cfg a symbolic link into another directory: the file it names is
// replaced, and both directories are synced.
TEST_F(PlatformRenameSync, SyncsBothDirectoriesBehindALink)
{
    testsupport::MakeDirs(at("real"));
    write("real/robot.cfg", "old");
    ASSERT_EQ(symlink(at("real/robot.cfg").c_str(), at("robot.cfg").c_str()), 0);
    write("robot.$$$", "new");
    std::string synced;
    int code = renameInChild("robot.$$$", "robot.cfg", 0, &synced);
    if (code == 100) GTEST_SKIP() << "no seccomp filters here";
    EXPECT_EQ(code, dos::kOk);
    EXPECT_EQ(synced, at("real") + "\n" + dirNoSlash() + "\n");
    EXPECT_EQ(read("real/robot.cfg"), "new");
    EXPECT_FALSE(exists("robot.$$$"));
}

// A sync that fails after the rename is no failure: the new content is in
// place and the old name gone.
TEST_F(PlatformRenameSync, FailingSyncStillReportsTheRename)
{
    write("robot.$$$", "new");
    write("robot.cfg", "old");
    std::string synced;
    int code = renameInChild("robot.$$$", "robot.cfg", EIO, &synced);
    if (code == 100) GTEST_SKIP() << "no seccomp filters here";
    EXPECT_EQ(code, dos::kOk);
    EXPECT_EQ(synced, dirNoSlash() + "\n");
    EXPECT_EQ(read("robot.cfg"), "new");
    EXPECT_EQ(testsupport::ListDir(dir), std::vector<std::string>{"robot.cfg"});

    // A rename that fails syncs nothing and says so.
    code = renameInChild("gone.$$$", "robot.cfg", 0, &synced);
    EXPECT_EQ(code, dos::kFileNotFound);
    EXPECT_EQ(synced, "");
    EXPECT_EQ(read("robot.cfg"), "new");
}

}  // namespace
#endif
