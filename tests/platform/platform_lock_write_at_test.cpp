// Locks (flock) held by another open file or another process, and positioned
// writes. Whatever could wait runs in a child under an alarm.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/console.h"
#include "platform/posix_platform.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::RunInChild;
using testsupport::ScratchTest;

class PlatformLock : public ScratchTest {
protected:
    dos::PosixPlatform real;

    int openHandle(const std::string& rel)
    {
        int handle = -1;
        EXPECT_EQ(real.open(dosAt(rel), dos::OpenMode::ReadWrite, handle), dos::kOk);
        return handle;
    }
    // One byte from the pipe within the time; -1 when none came.
    static int byteWithin(int fd, int ms)
    {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return -1;
        char c = 0;
        return ::read(fd, &c, 1) == 1 ? c : -1;
    }
};

// flock belongs to the open file description: a second open of the file in
// the same process is refused while the first holds the lock.
TEST_F(PlatformLock, SecondOpenFileIsRefusedAtOnce)
{
    write("vorlane.lck", "");
    int first = openHandle("vorlane.lck");
    int second = openHandle("VORLANE.LCK");
    ASSERT_EQ(real.lock(first, false), dos::kOk);
    EXPECT_EQ(real.lock(first, false), dos::kOk);  // again on the holding handle

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(real.lock(second, false), dos::kSharingViolation);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);

    // Closing the holder releases it.
    EXPECT_EQ(real.close(first), dos::kOk);
    EXPECT_EQ(real.lock(second, false), dos::kOk);
    EXPECT_EQ(real.close(second), dos::kOk);

    // A free lock is taken at once with wait too; a handle for reading locks.
    int reading = -1;
    ASSERT_EQ(real.open(dosAt("vorlane.lck"), dos::OpenMode::Read, reading), dos::kOk);
    EXPECT_EQ(RunInChild([&] { return real.lock(reading, true); }, 3), dos::kOk);
    real.close(reading);
    EXPECT_EQ(real.lock(reading, false), dos::kInvalidHandle);
}

// A directory handle locks as a file's does: a second handle on the
// directory is refused, while the files in it and their own locks are
// untouched, and a file moved over another there changes nothing.
TEST_F(PlatformLock, DirectoryHandleLocks)
{
    testsupport::MakeDirs(at("PLUGINS"));
    write("PLUGINS/vorlane.run", "");
    int first = -1, second = -1;
    ASSERT_EQ(real.openDirectory(dosAt("PLUGINS\\"), first), dos::kOk);
    ASSERT_EQ(real.openDirectory(dosAt("plugins"), second), dos::kOk);
    ASSERT_EQ(real.lock(first, false), dos::kOk);
    EXPECT_EQ(real.lock(second, false), dos::kSharingViolation);
    int file = openHandle("PLUGINS/vorlane.run");
    EXPECT_EQ(real.lock(file, false), dos::kOk);
    real.close(file);
    write("PLUGINS/vorlane.new", "");
    ASSERT_EQ(std::rename(at("PLUGINS/vorlane.new").c_str(), at("PLUGINS/vorlane.run").c_str()), 0);
    EXPECT_EQ(real.lock(second, false), dos::kSharingViolation);
    EXPECT_EQ(RunInChild([&] { return real.lock(second, false); }, 3), dos::kSharingViolation);
    EXPECT_EQ(real.close(first), dos::kOk);
    EXPECT_EQ(real.lock(second, false), dos::kOk);
    EXPECT_EQ(real.close(second), dos::kOk);
}

// Another process holds the lock: without wait 32 at once; with wait the
// call returns only when the holder lets go, and then with kOk.
TEST_F(PlatformLock, HeldByAnotherProcess)
{
    write("vorlane.lck", "");
    const std::string path = at("vorlane.lck");
    int locked[2], release[2], got[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    ASSERT_EQ(pipe(got), 0);

    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        alarm(10);
        int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        if (::write(locked[1], "L", 1) != 1) _exit(2);
        char c;
        if (::read(release[0], &c, 1) != 1) _exit(3);  // until the test lets it go
        flock(fd, LOCK_UN);
        _exit(0);
    }
    ASSERT_EQ(byteWithin(locked[0], 5000), 'L');

    int handle = openHandle("vorlane.lck");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(real.lock(handle, false), dos::kSharingViolation);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);

    // The waiting one, in a process of its own: it reports by the pipe when
    // the lock is its own.
    pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        alarm(10);
        int code = real.lock(handle, true);
        char c = code == dos::kOk ? 'G' : 'E';
        if (::write(got[1], &c, 1) != 1) _exit(2);
        _exit(code);
    }
    EXPECT_EQ(byteWithin(got[0], 300), -1) << "the lock did not wait for its holder";
    ASSERT_EQ(::write(release[1], "R", 1), 1);
    EXPECT_EQ(byteWithin(got[0], 5000), 'G');

    int status = 0;
    ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == dos::kOk);
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {locked[0], locked[1], release[0], release[1], got[0], got[1]}) ::close(fd);
    real.close(handle);
}

// Another process holding the lock of a file until the test ends.
struct LockHolder {
    pid_t pid = -1;
    int release = -1;  // closed: the holder lets go and ends

    bool start(const std::string& path)
    {
        int locked[2], let[2];
        if (pipe(locked) != 0 || pipe(let) != 0) return false;
        pid = fork();
        if (pid == 0) {
            alarm(20);
            ::close(let[1]);
            int fd = ::open(path.c_str(), O_RDWR);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            if (::write(locked[1], "L", 1) != 1) _exit(2);
            char c;
            while (::read(let[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        ::close(locked[1]);
        ::close(let[0]);
        release = let[1];
        char c = 0;
        bool held = pid > 0 && ::read(locked[0], &c, 1) == 1 && c == 'L';
        ::close(locked[0]);
        return held;
    }
    ~LockHolder()
    {
        if (release >= 0) ::close(release);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The wait is bounded: after the limit 121, with the alarm and the SIGALRM
// handler that were there before put back (the alarm less the time waited).
TEST_F(PlatformLock, WaitEndsAfterTheLimit)
{
    write("vorlane.run", "");
    LockHolder holder;
    ASSERT_TRUE(holder.start(at("vorlane.run")));
    int handle = openHandle("vorlane.run");
    int got = RunInChild(
        [&] {
            dos::SetLockWaitLimit(300);
            auto start = std::chrono::steady_clock::now();
            int code = real.lock(handle, true);
            double waited = SecondsSince(start);
            if (code != dos::kWaitTimedOut) return 1;
            if (waited < 0.29 || waited > 2) return 2;
            struct sigaction now;
            sigaction(SIGALRM, nullptr, &now);
            if (now.sa_handler != SIG_DFL) return 3;
            struct itimerval left;
            getitimer(ITIMER_REAL, &left);  // the child's alarm of 8 s
            if (left.it_value.tv_sec < 6 || left.it_value.tv_sec > 7) return 4;
            return 0;
        },
        8);
    EXPECT_EQ(got, 0);
    real.close(handle);
}

// A break or a stop signal ends the wait at once with kWaitBroken, however
// long the limit; one that came before the wait, too.
TEST_F(PlatformLock, WaitEndsAtOnceOnABreakOrAStopSignal)
{
    write("vorlane.run", "");
    LockHolder holder;
    ASSERT_TRUE(holder.start(at("vorlane.run")));
    int handle = openHandle("vorlane.run");
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        int waiting[2];
        ASSERT_EQ(pipe(waiting), 0);
        std::fflush(nullptr);
        pid_t waiter = fork();
        ASSERT_GE(waiter, 0);
        if (waiter == 0) {
            alarm(10);
            dos::SetBreakEndsProgram(false);
            dos::InstallBreakHandler();
            dos::InstallStopHandlers();
            if (::write(waiting[1], "W", 1) != 1) _exit(3);
            int code = real.lock(handle, true);
            _exit(code == dos::kWaitBroken ? 0 : code == dos::kOk ? 1 : 2);
        }
        ASSERT_EQ(byteWithin(waiting[0], 5000), 'W');
        usleep(100 * 1000);  // in its flock by now
        auto start = std::chrono::steady_clock::now();
        kill(waiter, sig);
        int status = 0;
        ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
        EXPECT_LT(SecondsSince(start), 1.0) << strsignal(sig);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(sig) << " " << status;
        ::close(waiting[0]);
        ::close(waiting[1]);
    }
    EXPECT_EQ(RunInChild([&] {
        dos::SetBreakRequested(true);
        return real.lock(handle, true) == dos::kWaitBroken ? 0 : 1;
    }), 0);
    real.close(handle);
}

class PlatformWriteAt : public ScratchTest {
protected:
    dos::PosixPlatform real;
};

TEST_F(PlatformWriteAt, WritesAtTheOffsetAndKeepsThePosition)
{
    int handle = -1;
    ASSERT_EQ(real.create(dosAt("f.bin"), handle), dos::kOk);
    ASSERT_EQ(real.write(handle, "0123456789", 10), dos::kOk);
    EXPECT_EQ(real.writeAt(handle, 2, "ab", 2), dos::kOk);
    EXPECT_EQ(real.writeAt(handle, 0, "A", 1), dos::kOk);
    EXPECT_EQ(real.writeAt(handle, 9, "Z", 1), dos::kOk);
    // The handle's position stays after the last plain write.
    ASSERT_EQ(real.write(handle, "+", 1), dos::kOk);
    EXPECT_EQ(read("f.bin"), "A1ab45678Z+");

    // Beyond the end: the gap reads as zero bytes.
    EXPECT_EQ(real.writeAt(handle, 14, "end", 3), dos::kOk);
    EXPECT_EQ(read("f.bin"), std::string("A1ab45678Z+\0\0\0end", 17));
    uint64_t bytes = 0;
    EXPECT_EQ(real.size(handle, bytes), dos::kOk);
    EXPECT_EQ(bytes, 17u);

    // Reads after a seek are not moved by positioned writes.
    ASSERT_EQ(real.seek(handle, 4), dos::kOk);
    EXPECT_EQ(real.writeAt(handle, 0, "xy", 2), dos::kOk);
    char buf[2];
    size_t got = 0;
    EXPECT_EQ(real.read(handle, buf, 2, got), dos::kOk);
    EXPECT_EQ(std::string(buf, got), "45");
    EXPECT_EQ(real.writeAt(handle, 3, "", 0), dos::kOk);  // nothing to write
    EXPECT_EQ(real.close(handle), dos::kOk);
    EXPECT_EQ(read("f.bin"), std::string("xyab45678Z+\0\0\0end", 17));
}

TEST_F(PlatformWriteAt, Failures)
{
    write("f.bin", "data");
    int handle = -1;
    ASSERT_EQ(real.open(dosAt("f.bin"), dos::OpenMode::Read, handle), dos::kOk);
    EXPECT_EQ(real.writeAt(handle, 0, "x", 1), dos::kInvalidHandle);  // opened for reading
    real.close(handle);
    EXPECT_EQ(real.writeAt(handle, 0, "x", 1), dos::kInvalidHandle);  // closed

    ASSERT_EQ(real.open(dosAt("f.bin"), dos::OpenMode::Write, handle), dos::kOk);
    EXPECT_EQ(real.writeAt(handle, static_cast<uint64_t>(LLONG_MAX) + 1, "x", 1), dos::kSeekError);
    EXPECT_EQ(real.writeAt(handle, static_cast<uint64_t>(LLONG_MAX), "xy", 2), dos::kSeekError);
    EXPECT_EQ(real.writeAt(handle, UINT64_MAX, "x", 1), dos::kSeekError);
    real.close(handle);
    EXPECT_EQ(read("f.bin"), "data");

    // A pipe has no positions.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(real.writeAt(fds[1], 0, "x", 1), dos::kDiskWrite);
    ::close(fds[0]);
    ::close(fds[1]);
}

// Several threads, each on a handle of its own, write their parts of one file.
TEST_F(PlatformWriteAt, ThreadsOnHandlesOfTheirOwn)
{
    constexpr int kThreads = 4;
    constexpr int kBlock = 4096;
    constexpr int kBlocks = 64;
    write("out.bin", "");
    int handles[kThreads];
    for (int& h : handles) ASSERT_EQ(real.open(dosAt("out.bin"), dos::OpenMode::Write, h), dos::kOk);
    int codes[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string block(kBlock, static_cast<char>('a' + t));
            for (int b = t; b < kBlocks; b += kThreads) {
                int code = real.writeAt(handles[t], static_cast<uint64_t>(b) * kBlock, block.data(), block.size());
                if (code != dos::kOk) codes[t] = code;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(codes[t], dos::kOk);
        real.close(handles[t]);
    }
    std::string out = read("out.bin");
    ASSERT_EQ(out.size(), static_cast<size_t>(kBlock) * kBlocks);
    for (int b = 0; b < kBlocks; ++b) {
        EXPECT_EQ(out.substr(static_cast<size_t>(b) * kBlock, kBlock), std::string(kBlock, static_cast<char>('a' + b % kThreads)))
            << "block " << b;
    }
}

}  // namespace
