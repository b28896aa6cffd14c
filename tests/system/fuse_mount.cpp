/*
 * Runs a FUSE daemon as a child process and follows it through its life: mount, power cut or plain
 * unmount, and reaping. The process id pid_ ties the steps together: it is positive from the fork
 * until the daemon is reaped, and that is what counts as mounted. A mount is recognised by the
 * device number of its directory, which differs from that of the parent directory once a file
 * system lies on top. Errors come back as text, empty for success, so that a test can skip or fail
 * with the reason.
 */
#include "tests/system/fuse_mount.h"

#include <fcntl.h>
#include <spawn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

extern char** environ;

namespace fusecut {

namespace {

// The daemon, built when pkg-config found fuse3.
#ifdef FUSE_LOG_FS
const char kDaemon[] = FUSE_LOG_FS;
#else
const char kDaemon[] = "";
#endif

using Clock = std::chrono::steady_clock;

// A failed stat gives 0, which callers take as "cannot tell" and not as a device.
dev_t DeviceOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Runs the tool with its arguments, its output thrown away; its exit status.
int RunQuietly(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the exec.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(argv[0], argv.data());
        // _exit leaves the parent's exit handlers and copied stdio buffers alone. A tool that
        // cannot be started so counts as failed, with 127.
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

const char* ModeName(CutMode mode) { return mode == CutMode::Strict ? "strict" : "mild"; }

FuseMount::FuseMount(const std::string& dir)
    : backing_(dir + "back"), point_(dir + "mnt"), log_(dir + "fuse.log"), err_(dir + "fuse.err")
{
    testsupport::MakeDirs(backing_);
    testsupport::MakeDirs(point_);
}

FuseMount::~FuseMount() { unmount(); }

std::string FuseMount::unavailable()
{
    if (kDaemon[0] == '\0') return "built without fuse3 (pkg-config found no fuse3): no FUSE daemon";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing or not open to this user";
    return std::string();
}

std::string FuseMount::mount(const MountOptions& options)
{
    if (std::string why = unavailable(); !why.empty()) return why;
    if (mounted()) return "mounted already";
    // The mount point must still lie on its parent's device: with another file system already
    // there, the change awaited below would prove nothing.
    const dev_t below = DeviceOf(point_);
    if (below == 0 || DeviceOf(Parent(point_)) != below) return "no free mount point " + point_;
    std::remove(log_.c_str());
    // A marker left from an earlier mount would make holding() true at once.
    std::remove((log_ + ".held").c_str());
    std::vector<std::string> args = {kDaemon, std::string("--mode=") + ModeName(options.mode)};
    if (options.failFsync > 0) args.push_back("--fail-fsync=" + std::to_string(options.failFsync));
    if (options.fsyncRefused) args.push_back("--einval");
    if (options.holdFrom > 0) args.push_back("--hold=" + std::to_string(options.holdFrom));
    args.insert(args.end(), {backing_, log_, point_});
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // The daemon unmounts and ends when the test dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(err, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid_ < 0) {
        pid_ = -1;
        return "fork failed";
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        int status = 0;
        // An end before the mount shows is a failure to mount. This call has reaped the daemon, so
        // pid_ must be cleared or a later wait would go to a process that is gone.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return "the FUSE daemon could not mount (exit " + std::to_string(WEXITSTATUS(status)) +
                   "): " + daemonErrors();
        }
        const dev_t now = DeviceOf(point_);
        if (now != 0 && now != below) return std::string();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    unmount();
    return "the FUSE mount did not appear within 20 seconds";
}

std::string FuseMount::cut()
{
    if (!mounted()) return "no mount to cut";
    // The signal asks for the cut; the daemon's exit status tells whether it worked.
    kill(pid_, SIGUSR1);
    const int status = awaitDaemon(20);
    dropMount();
    if (status == 0) return std::string();
    if (status < 0) return "the FUSE daemon did not end within 20 seconds of the cut";
    return "the cut failed (daemon exit " + std::to_string(status) + "): " + daemonErrors();
}

void FuseMount::unmount()
{
    // After cut() or an earlier unmount pid_ is -1, so the destructor may call this again.
    if (!mounted()) return;
    bool done = false;
    for (const char* how : {"-u", "-uz"}) {
        if (!done) done = RunQuietly({"fusermount3", how, point_}) == 0;
    }
    // Falls back on the system call, plain and then detaching, when fusermount3 is absent or
    // fails.
    if (!done) done = umount2(point_.c_str(), 0) == 0 || umount2(point_.c_str(), MNT_DETACH) == 0;
    if (!done) ADD_FAILURE() << "could not unmount " << point_;
    awaitDaemon(20);
    dropMount();
}

long FuseMount::changes() const
{
    const std::string text = testsupport::ReadHostFile(log_);
    const std::string mark = "end changes=";
    // The last mark counts; stol stops at the first character after the digits, so "end
    // changes=12" and a newline give 12.
    const size_t at = text.rfind(mark);
    return at == std::string::npos ? -1 : std::stol(text.substr(at + mark.size()));
}

bool FuseMount::holding() const { return access((log_ + ".held").c_str(), F_OK) == 0; }

std::string FuseMount::daemonErrors() const
{
    // Less libfuse's note on its thread count, which is no error of the daemon.
    std::string text;
    for (const std::string& line : testsupport::SplitText(testsupport::ReadHostFile(err_), "\n")) {
        if (line.rfind("Ignoring invalid max threads value", 0) != 0) text += line + "\n";
    }
    return text;
}

int FuseMount::awaitDaemon(double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            // The kill makes the blocking wait finish, so no daemon outlives this call.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pid_ = -1;
    // Death by a signal stays distinct from -1: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// After the daemon's end the mount is gone (it unmounts lazily); one left
// behind by a daemon that was killed is taken away here.
void FuseMount::dropMount()
{
    // A dead daemon's mount makes stat fail, so the 0 differs from the parent's device and the
    // remains are still detached.
    if (DeviceOf(point_) == DeviceOf(Parent(point_))) return;
    if (RunQuietly({"fusermount3", "-uz", point_}) != 0) umount2(point_.c_str(), MNT_DETACH);
}

HeldRun KillAtTheHoldAndCut(FuseMount& fs, const std::vector<std::string>& args)
{
    HeldRun run;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t& pid = run.pid;
    const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    // posix_spawn returns the error number itself. The mount is left up here, without a cut.
    if (spawned != 0) {
        run.cutError = std::string("cannot start ") + args[0] + ": " + std::strerror(spawned);
        return run;
    }
    const auto start = std::chrono::steady_clock::now();
    // After 30 seconds the run goes on to the kill and the cut, so a false endedByItself alone
    // does not prove that the hold came.
    while (!fs.holding() && !run.endedByItself && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        // A match has also reaped the program: its id may be reused, so it is neither killed nor
        // awaited below.
        run.endedByItself = waitpid(pid, &run.status, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!run.endedByItself) kill(pid, SIGKILL);
    // The cut must precede the final wait: a program stuck in a held call cannot die until the cut
    // releases it, and waiting first could block for good.
    run.cutError = fs.cut();
    if (!run.endedByItself) {
        while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
        }
    }
    return run;
}

}  // namespace fusecut
