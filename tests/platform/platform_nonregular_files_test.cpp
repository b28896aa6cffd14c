// Only regular files are files: open and create refuse a FIFO, a UNIX socket
// and a device with DOS error 5, at once and without opening them. Each call
// runs in a child process under an alarm, so that a regression that blocks
// fails the test instead of hanging it.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/posix_platform.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::RunInChild;
using testsupport::ScratchTest;

// What a child reports when the call returned a handle: no DOS code is 250.
constexpr int kOpened = 250;

class PlatformNonRegularFiles : public ScratchTest {
protected:
    // open() of the DOS path in a child: its DOS code, kOpened for a handle,
    // -1 when the alarm ended it. `seconds` is how long it took.
    int openInChild(const common::Text255& path, dos::OpenMode mode, double* seconds)
    {
        return timed([&] {
            dos::PosixPlatform real;
            int handle = -1;
            int code = real.open(path, mode, handle);
            return code == dos::kOk ? kOpened : code;
        }, seconds);
    }
    int createInChild(const common::Text255& path, double* seconds)
    {
        return timed([&] {
            dos::PosixPlatform real;
            int handle = -1;
            int code = real.create(path, handle);
            return code == dos::kOk ? kOpened : code;
        }, seconds);
    }
    int timed(const std::function<int()>& fn, double* seconds)
    {
        auto start = std::chrono::steady_clock::now();
        int code = RunInChild(fn, 3);
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return code;
    }

    // Every way in for the path: three open modes and create, all 5 and quick.
    void expectRefusedEveryWay(const std::string& rel)
    {
        const dos::OpenMode modes[] = {dos::OpenMode::Read, dos::OpenMode::Write, dos::OpenMode::ReadWrite};
        for (dos::OpenMode mode : modes) {
            double seconds = 0;
            EXPECT_EQ(openInChild(dosAt(rel), mode, &seconds), dos::kAccessDenied)
                << rel << " mode " << static_cast<int>(mode);
            EXPECT_LT(seconds, 1.0) << rel << " mode " << static_cast<int>(mode);
        }
        double seconds = 0;
        EXPECT_EQ(createInChild(dosAt(rel), &seconds), dos::kAccessDenied) << rel;
        EXPECT_LT(seconds, 1.0) << rel;
    }

    bool isFifo(const std::string& rel)
    {
        struct stat st;
        return lstat(at(rel).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }
};

TEST_F(PlatformNonRegularFiles, FifoWithoutPeerIsRefusedAtOnce)
{
    ASSERT_EQ(mkfifo(at("robot.cfg").c_str(), 0644), 0);
    expectRefusedEveryWay("robot.cfg");
    // Also by another letter case, and the FIFO stays what it was.
    expectRefusedEveryWay("ROBOT.CFG");
    EXPECT_TRUE(isFifo("robot.cfg"));
    EXPECT_EQ(testsupport::ListDir(dir), std::vector<std::string>{"robot.cfg"});
}

// The FIFO is not even opened: a writer waiting in its open for a reader is
// not let go by the refused open for reading (nor by the other ways).
TEST_F(PlatformNonRegularFiles, FifoIsNotOpened)
{
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0644), 0);
    const std::string path = at("pipe");
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        alarm(5);
        int fd = ::open(path.c_str(), O_WRONLY);  // waits for a reader
        _exit(fd >= 0 ? 0 : 1);
    }
    usleep(100 * 1000);  // the writer is in its open now
    expectRefusedEveryWay("pipe");
    usleep(100 * 1000);
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the refused open let the writer go";
    // Let the writer go for good.
    int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(reader);
}

// With a peer at the other end the FIFO would open at once; it is refused all
// the same, and nothing is read from it or written into it.
TEST_F(PlatformNonRegularFiles, FifoWithPeersIsRefused)
{
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0644), 0);
    int both = ::open(at("pipe").c_str(), O_RDWR | O_NONBLOCK);  // a reader and a writer
    ASSERT_GE(both, 0);
    ASSERT_EQ(::write(both, "data", 4), 4);
    expectRefusedEveryWay("pipe");
    char buf[8];
    EXPECT_EQ(::read(both, buf, sizeof buf), 4);  // the bytes are still there
    EXPECT_EQ(std::string(buf, 4), "data");
    EXPECT_EQ(::read(both, buf, sizeof buf), -1);  // and nothing was added
    ::close(both);
}

TEST_F(PlatformNonRegularFiles, UnixSocketIsRefused)
{
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string path = at("sock");
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    expectRefusedEveryWay("sock");
    ::close(listener);
    // A socket nobody listens at any more is refused the same way.
    expectRefusedEveryWay("SOCK");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST_F(PlatformNonRegularFiles, DevicesAreRefused)
{
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    ASSERT_TRUE(S_ISCHR(st.st_mode));
    const dos::OpenMode modes[] = {dos::OpenMode::Read, dos::OpenMode::Write, dos::OpenMode::ReadWrite};
    for (dos::OpenMode mode : modes) {
        double seconds = 0;
        EXPECT_EQ(openInChild(common::Text255("\\dev\\null"), mode, &seconds), dos::kAccessDenied);
        EXPECT_LT(seconds, 1.0);
    }
    double seconds = 0;
    EXPECT_EQ(createInChild(common::Text255("\\dev\\null"), &seconds), dos::kAccessDenied);
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));  // still the device
    // A device reached through a link in the scratch directory, and a drive.
    ASSERT_EQ(symlink("/dev/zero", at("zero.bin").c_str()), 0);
    expectRefusedEveryWay("zero.bin");
    setenv("DOSDRIVE_Q", "/dev", 1);
    EXPECT_EQ(openInChild(common::Text255("Q:\\NULL"), dos::OpenMode::Read, &seconds), dos::kAccessDenied);
    unsetenv("DOSDRIVE_Q");
}

// Regular files still open and create as before, through links too.
TEST_F(PlatformNonRegularFiles, RegularFilesStillOpen)
{
    write("plain.txt", "x");
    ASSERT_EQ(symlink(at("plain.txt").c_str(), at("link.txt").c_str()), 0);
    double seconds = 0;
    EXPECT_EQ(openInChild(dosAt("plain.txt"), dos::OpenMode::ReadWrite, &seconds), kOpened);
    EXPECT_EQ(openInChild(dosAt("LINK.TXT"), dos::OpenMode::Read, &seconds), kOpened);
    EXPECT_EQ(createInChild(dosAt("new.txt"), &seconds), kOpened);
    EXPECT_TRUE(exists("new.txt"));

    // A handle of a regular file reads and writes blocking as ever.
    dos::PosixPlatform real;
    int handle = -1;
    ASSERT_EQ(real.open(dosAt("plain.txt"), dos::OpenMode::ReadWrite, handle), dos::kOk);
    EXPECT_EQ(fcntl(handle, F_GETFL) & O_NONBLOCK, 0);
    real.close(handle);
    ASSERT_EQ(real.create(dosAt("plain.txt"), handle), dos::kOk);
    EXPECT_EQ(fcntl(handle, F_GETFL) & O_NONBLOCK, 0);
    real.close(handle);
}

}  // namespace
